// tm7xx spooler restart, tm7xx drivers show|install|remove and tm7xx uninstall:
// the Printers and Drivers pages' driver and spooler commands. They need
// Windows; elsewhere they say so and exit 2.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "devices/device_tree.h"
#include "drivers/driver_system.h"

namespace orva::cli {

// What the commands work on. The defaults are the machine's own (none on a
// system without Windows); tests hand in a fake system and a tree in memory.
struct DriverCommandContext {
    common::IDriverSystem* system = nullptr;
    common::IDeviceTree* tree = nullptr;
    // Where a confirmation is read from, and whether a person is there to answer.
    std::FILE* in = stdin;
    bool interactive = false;
};

// The machine's context: the Win32 system and device tree on Windows; no
// system elsewhere.
DriverCommandContext MachineDriverContext();

// Exit codes: 0 the command succeeded, 1 it could not start, did not succeed
// or one of its steps logged an Error row, 2 the tool was called wrongly or the
// system has no Windows.
int RunSpooler(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
               const DriverCommandContext& context);
int RunDrivers(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
               const DriverCommandContext& context);
int RunUninstall(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
                 const DriverCommandContext& context);

} // namespace orva::cli
