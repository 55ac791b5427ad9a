#include <windows.h>

#include <io.h>

#include <atomic>

#include "cli/printer_commands.h"

namespace orva::cli {

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

namespace {
std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    // The first one is noted; a second one goes on to the default handler,
    // which ends the program.
    return interrupted.exchange(true) ? FALSE : TRUE;
}
} // namespace

InterruptCatcher::InterruptCatcher() {
    interrupted = false;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool InterruptCatcher::Requested() {
    return interrupted.load();
}

} // namespace orva::cli
