#include <windows.h>

#include <shellapi.h>

#include "cli/args.h"
#include "common/text.h"

namespace orva::cli {

// The wide command line, so that paths in any script arrive intact; the console
// is switched to UTF-8 for what we print.
std::vector<std::string> CommandLineWords(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i)
        out.push_back(common::ToUtf8(words[i]));
    LocalFree(words);
    return out;
}

} // namespace orva::cli
