#include <io.h>

#include <memory>

#include "cli/drivers_command.h"

namespace orva::cli {

DriverCommandContext MachineDriverContext() {
    // The tree lives as long as the process: commands run once each.
    static std::unique_ptr<common::IDeviceTree> tree = common::OpenSystemDeviceTree();
    DriverCommandContext c;
    c.system = &common::SystemDriverApi();
    c.tree = tree.get();
    c.in = stdin;
    c.interactive = ::_isatty(::_fileno(stdin)) != 0;
    return c;
}

} // namespace orva::cli
