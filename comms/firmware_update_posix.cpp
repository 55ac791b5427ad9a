// The crash dumps are a Windows matter; on POSIX systems the updater thread
// runs with the process's defaults.
#include "comms/firmware_update.h"

namespace orva::common::detail {

void* InstallUpdaterCrashHandlers() {
    return nullptr;
}
void RestoreUpdaterCrashHandlers(void*) {}

} // namespace orva::common::detail
