#include "cli/drivers_command.h"

namespace orva::cli {

// Linux has no spooler, driver store or device installer to manage.
DriverCommandContext MachineDriverContext() {
    return {};
}

} // namespace orva::cli
