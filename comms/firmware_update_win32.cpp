// The updater thread's crash handlers: the terminate and signal handlers are
// per thread, so the thread installs its own.
#include "comms/firmware_update.h"

#include "logging/crash_dump.h"

namespace orva::common::detail {

void* InstallUpdaterCrashHandlers() {
    return new ThreadCrashHandlers(InstallThreadCrashHandlers());
}

void RestoreUpdaterCrashHandlers(void* record) {
    auto* handlers = static_cast<ThreadCrashHandlers*>(record);
    RestoreThreadCrashHandlers(*handlers);
    delete handlers;
}

} // namespace orva::common::detail
