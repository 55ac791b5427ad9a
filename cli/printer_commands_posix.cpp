#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/printer_commands.h"

namespace orva::cli {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

namespace {
std::atomic<bool> interrupted{false};
struct sigaction previous {};

extern "C" void OnInterrupt(int) {
    interrupted = true;
}
} // namespace

InterruptCatcher::InterruptCatcher() {
    interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // After the first one the default comes back: a second Ctrl+C ends the program.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &previous);
}

InterruptCatcher::~InterruptCatcher() {
    ::sigaction(SIGINT, &previous, nullptr);
}

bool InterruptCatcher::Requested() {
    return interrupted.load();
}

} // namespace orva::cli
