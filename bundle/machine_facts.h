// What a support engineer first asks about a machine: the system and its build,
// whether it is 64-bit, its locale, time zone and uptime, and its name. Read
// from the system (Windows: the version and time-zone calls and the
// CurrentVersion key; elsewhere uname, the locale variables and /proc).
#pragma once

#include <cstdint>
#include <string>

namespace orva::bundle {

struct MachineFacts {
    std::wstring machineName;
    std::wstring osName;    // "Windows 10 Pro", "Linux"
    std::wstring osVersion; // "10.0.19045" or the kernel release
    std::wstring osBuild;   // "19045.3803 (22H2)" or the kernel's build text
    bool is64Bit = false;
    std::wstring locale;   // "de-DE"
    std::wstring timeZone; // "W. Europe Standard Time (UTC+01:00)"
    uint64_t uptimeSeconds = 0;
    // The user's profile folder, which the bundle writes as %USERPROFILE%
    // wherever it occurs; empty when there is none.
    std::wstring profileFolder;
};

MachineFacts ReadMachineFacts();

} // namespace orva::bundle
