/*
 * Fills MachineFacts on Windows. It reads the computer name, the real OS version from ntdll, and
 * the product name, release and update number from the CurrentVersion key. It also reads the
 * native architecture, the user locale, the time zone with its current offset, the tick-count
 * uptime and USERPROFILE. A value that cannot be read leaves its field empty, except the system
 * name, which falls back to "Windows".
 */
#include "bundle/machine_facts.h"

#include <windows.h>

#include <fmt/xchar.h>

#include <cstdlib>

namespace orva::bundle {

namespace {
// A string value of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
std::wstring CurrentVersionText(const wchar_t* name) {
    wchar_t value[256] = {};
    // The size in bytes leaves out the last wchar_t, so the zero-filled buffer always keeps a
    // terminator; any read failure returns an empty string.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

DWORD CurrentVersionNumber(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // Any failure, a missing value included, reads as 0, so a build without UBR shows as
    // "19045.0".
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return 0;
    return value;
}

// The true version: GetVersionEx answers for the version the manifest names.
OSVERSIONINFOEXW RealVersion() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // When RtlGetVersion cannot be found, the structure stays zeroed and the version reads
    // "0.0.0".
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        if (auto get = reinterpret_cast<RtlGetVersionFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            get(&info);
    return info;
}

std::wstring TimeZone() {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetDynamicTimeZoneInformation(&zone);
    if (which == TIME_ZONE_ID_INVALID)
        return {};
    // Bias is the minutes added to local time to get UTC. Bias -60 with DaylightBias -60 during
    // daylight time gives -120, so the offset is 120 and the text reads "(UTC+02:00, daylight
    // saving time)".
    LONG bias = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
    const long offset = -bias; // minutes east of UTC
    // The registry key name is preferred; the localized standard name is only the fallback.
    std::wstring name = zone.TimeZoneKeyName;
    if (name.empty())
        name = zone.StandardName;
    return fmt::format(L"{} (UTC{}{:02}:{:02}{})", name, offset < 0 ? L"-" : L"+",
                       std::labs(offset) / 60, std::labs(offset) % 60,
                       which == TIME_ZONE_ID_DAYLIGHT ? L", daylight saving time" : L"");
}
} // namespace

MachineFacts ReadMachineFacts() {
    MachineFacts facts;
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(name, &size))
        facts.machineName = name;

    const OSVERSIONINFOEXW version = RealVersion();
    facts.osName = CurrentVersionText(L"ProductName");
    if (facts.osName.empty())
        facts.osName = L"Windows";
    facts.osVersion = fmt::format(L"{}.{}.{}", version.dwMajorVersion, version.dwMinorVersion,
                                  version.dwBuildNumber);
    const std::wstring display = CurrentVersionText(L"DisplayVersion");
    facts.osBuild = fmt::format(L"{}.{}", version.dwBuildNumber, CurrentVersionNumber(L"UBR"));
    if (!display.empty())
        facts.osBuild += L" (" + display + L")";

    SYSTEM_INFO system{};
    // These are native facts, not the process's, so a 32-bit build of the utility on 64-bit
    // Windows still reports 64-bit.
    GetNativeSystemInfo(&system);
    facts.is64Bit = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                    system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ||
                    system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;

    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0)
        facts.locale = locale;
    facts.timeZone = TimeZone();
    facts.uptimeSeconds = GetTickCount64() / 1000;

    wchar_t profile[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH * 2);
    // A result at or above the buffer size is the size a longer value would need. Such a profile
    // is left empty rather than truncated, so redaction never works on a partial path.
    if (length > 0 && length < MAX_PATH * 2)
        facts.profileFolder = profile;
    return facts;
}

} // namespace orva::bundle
