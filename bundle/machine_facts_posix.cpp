/*
 * Fills MachineFacts on POSIX systems from gethostname, uname, the locale and TZ variables,
 * /etc/timezone and /proc/uptime. Each source is read on its own, so one that fails leaves only
 * its own field empty or zero.
 */
#include "bundle/machine_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/text.h"

namespace orva::bundle {

namespace {
// An unset variable gives an empty string; a set one is converted as raw path bytes.
std::wstring Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? common::FromPathBytes(value) : std::wstring();
}

// The zone's name as the system is set up: TZ, else /etc/timezone, else the
// abbreviation of local time; with its offset from UTC.
std::wstring TimeZone() {
    std::wstring name = Variable("TZ");
    if (name.empty()) {
        std::ifstream file("/etc/timezone");
        std::string line;
        if (std::getline(file, line))
            name = common::FromUtf8(line);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (name.empty())
        name = common::FromUtf8(local.tm_zone != nullptr ? local.tm_zone : "");
    // tm_gmtoff counts seconds east of UTC, so -12600 becomes -210 minutes and the text
    // "(UTC-03:30)".
    const long offset = local.tm_gmtoff / 60;
    return fmt::format(L"{} (UTC{}{:02}:{:02})", name, offset < 0 ? L"-" : L"+",
                       std::labs(offset) / 60, std::labs(offset) % 60);
}
} // namespace

MachineFacts ReadMachineFacts() {
    MachineFacts facts;
    char host[256] = {};
    // The length passed leaves the last byte of the zeroed buffer alone, so a truncated name is
    // still terminated.
    if (gethostname(host, sizeof host - 1) == 0)
        facts.machineName = common::FromUtf8(host);
    utsname names{};
    if (uname(&names) == 0) {
        facts.osName = common::FromUtf8(names.sysname);
        facts.osVersion = common::FromUtf8(names.release);
        facts.osBuild = common::FromUtf8(names.version);
        const std::string machine = names.machine;
        facts.is64Bit = machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" ||
                        machine == "s390x" || machine == "riscv64";
    }
    // The first non-empty variable wins and is kept as written, e.g. "de_DE.UTF-8".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        facts.locale = Variable(name);
        if (!facts.locale.empty())
            break;
    }
    facts.timeZone = TimeZone();
    std::ifstream uptime("/proc/uptime");
    double seconds = 0;
    // Only the first number is read and its fraction dropped; an unreadable file leaves 0.
    if (uptime >> seconds)
        facts.uptimeSeconds = static_cast<uint64_t>(seconds);
    facts.profileFolder = Variable("HOME");
    return facts;
}

} // namespace orva::bundle
