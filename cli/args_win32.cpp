#include <windows.h>

#include "cli/args.h"

namespace orva::cli {

// What we print is UTF-8: the console is told so.
void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

} // namespace orva::cli
