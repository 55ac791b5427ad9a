/*
 * Rebuilds the arguments from the wide command line and converts each one to UTF-8.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/command_line.h"
#include "common/text.h"

namespace orva::common {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the system cannot split the command line, the narrow argv is used as given.
    if (words == nullptr)
        return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(ToUtf8(words[i]));
    LocalFree(words);
    return out;
}

} // namespace orva::common
