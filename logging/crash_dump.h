// Crash dumps: a fatal error (an unhandled structured exception, a pure virtual
// call, an invalid parameter to a runtime function, operator new out of memory,
// std::terminate, SIGFPE, SIGILL, SIGSEGV) writes a minidump next to the
// executable, with a symbolised back trace in its comment stream, and ends the
// process with exit code 1. Only the first fatal error writes; later ones back
// off. Nothing is installed while a debugger is attached, so failures reach it.
//
// Windows only. Start-up installs the process-wide handlers, then the main
// thread's; the log thread and the firmware updater thread install their own
// per-thread ones first thing and restore them as their last step.
#pragma once

#include <cstdint>
#include <exception>

struct _EXCEPTION_POINTERS;

namespace orva::common {

// What InstallThreadCrashHandlers replaced on the calling thread. Empty when it
// installed nothing (a debugger is attached, or the thread already had them).
struct ThreadCrashHandlers {
    using SignalHandler = void (*)(int);
    std::terminate_handler previousTerminate = nullptr;
    SignalHandler previousSigfpe = nullptr;
    SignalHandler previousSigill = nullptr;
    SignalHandler previousSigsegv = nullptr;
};

// The unhandled-exception filter, pure-call, new and invalid-parameter handlers.
// Installing twice does nothing; restoring puts back what was there before.
void InstallProcessCrashHandlers();
void RestoreProcessCrashHandlers();

// The terminate handler and the SIGFPE, SIGILL and SIGSEGV handlers of the
// calling thread. Restore with the record Install returned, on the same thread.
ThreadCrashHandlers InstallThreadCrashHandlers();
void RestoreThreadCrashHandlers(ThreadCrashHandlers& record);

// Writes a minidump of this process. With no exception pointers, the context of
// thread threadId is captured instead; with no file name, the name is the
// executable's path followed by "-YYYY-MM-DD#hh-mm-ss.dmp". False when the file
// could not be created or the dump could not be written.
bool WriteCrashDump(_EXCEPTION_POINTERS* exception, uint32_t threadId,
                    const wchar_t* fileName = nullptr);

} // namespace orva::common
