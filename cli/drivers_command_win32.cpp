#include <windows.h>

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
    // A console, not merely a character device: the NUL device is one too.
    DWORD mode = 0;
    c.interactive = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
    return c;
}

} // namespace orva::cli
