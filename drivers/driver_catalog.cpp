/*
 * Reads the driver store through IDriverSystem and keeps only the printer-class devices and
 * packages from kMakerName that ModelTable or a "TM7XX" name marks as this driver's. It also
 * builds pnputil command lines from quoted arguments and checks and joins driver folders.
 * GetDriverStoreProperty fetches every property as raw bytes, and the DriverStore* decoders turn
 * those bytes into a string, GUID, FILETIME or 64-bit number. An empty byte vector means the
 * property is absent, and each decoder turns it into an empty or zero value. The two enumerators
 * call DriverStoreLoad before they enumerate anything.
 */
#include "drivers/driver_catalog.h"

#include <cstring>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/file_time.h"
#include "common/text.h"
#include "devices/device_properties.h"
#include "common/model_table.h"

namespace orva::common {

namespace drvstore {
namespace {
constexpr GUID kDeviceFmt{
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kDriverFmt{
    0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}};
constexpr GUID kInstanceFmt{
    0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}};
constexpr GUID kPackageFmt{
    0x8163EB01, 0x142C, 0x4F7A, {0x94, 0xE1, 0xA2, 0x74, 0xCC, 0x47, 0xDB, 0xBA}};
} // namespace
const DevPropKey DeviceClassGuid{kDeviceFmt, 10};
const DevPropKey DeviceDriverProvider{kDriverFmt, 9};
const DevPropKey DeviceMatchingDeviceId{kDriverFmt, 8};
const DevPropKey DeviceDriverInfPath{kDriverFmt, 5};
const DevPropKey DeviceInstanceId{kInstanceFmt, 256};
// Any package property, addressed by its numeric id under the package format id.
DevPropKey PackageKey(uint32_t id) {
    return DevPropKey{kPackageFmt, id};
}
} // namespace drvstore

// The array's length is part of its type, so adding or removing a name also means changing the 24.
const std::array<std::wstring_view, 24> DriverFileNames = {
    L"tm7xx.ini",     L"tm7xx.dll",  L"tm7xxmon.dll", L"tm7xxui.dll", L"td820.gpd",
    L"td840.gpd",     L"tm7w.gpd",   L"tm7wplus.gpd", L"tm7xx.gpd",   L"tm750.gpd",
    L"tm750plus.gpd", L"tm750s.gpd", L"tm750ds.gpd",  L"tmw.gpd",     L"td820.bud",
    L"td840.bud",     L"tm7w.bud",   L"tm7wplus.bud", L"tm7xx.bud",   L"tm750.bud",
    L"tm750plus.bud", L"tm750s.bud", L"tm750ds.bud",  L"tmw.bud"};

namespace {
bool ContainsNoCase(std::wstring_view text, std::wstring_view needle) {
    return FindNoCase(text, needle) != std::wstring_view::npos;
}

// Exact case-insensitive match against each ModelTable row's hardwareId; an empty id is refused
// before the table is searched.
bool IsModelHardwareId(std::wstring_view id) {
    if (id.empty())
        return false;
    for (const ModelRow& row : ModelTable())
        if (EqualsNoCase(id, row.hardwareId))
            return true;
    return false;
}

// Thrown by the fixed-size decoders below when a property's byte count is neither zero nor the
// size of the target type.
[[noreturn]] void SizeMismatch() {
    throw Exception("Buffer size does not match type size");
}
} // namespace

bool IsSupportedSpoolerDriver(std::wstring_view hardwareId) {
    return IsModelHardwareId(hardwareId);
}
bool IsSupportedSpoolerDriver(const SpoolerDriver& driver) {
    return IsModelHardwareId(driver.hardwareId);
}

std::wstring FourPartVersion(uint64_t v) {
    return fmt::format(L"{}.{}.{}.{}", (v >> 48) & 0xFFFF, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF,
                       v & 0xFFFF);
}

// Asks twice: first with no buffer to learn the size, then with a buffer of that size. NotFound on
// the first call gives an empty vector, which the decoders read as absent. Any other first result
// than InsufficientBuffer throws.
std::vector<uint8_t> GetDriverStoreProperty(IDriverSystem& system, uint32_t objectType,
                                            const std::wstring& objectName, const DevPropKey& key) {
    uint32_t required = 0;
    const uint32_t first =
        system.DriverStoreGetProperty(objectType, objectName, key, nullptr, 0, required);
    if (first == winerror::NotFound)
        return {};
    if (first != winerror::InsufficientBuffer)
        throw Win32Exception(first);
    std::vector<uint8_t> bytes(required, 0);
    const uint32_t second = system.DriverStoreGetProperty(objectType, objectName, key, bytes.data(),
                                                          required, required);
    if (second != 0)
        throw Win32Exception(second);
    return bytes;
}

// Reads the bytes as NUL-terminated UTF-16 and drops the last code unit, so 10 bytes give 4
// characters; fewer than 2 bytes give an empty string.
std::wstring DriverStoreString(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2)
        return {};
    std::u16string text(bytes.size() / 2 - 1, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return FromUtf16(text);
}

// An absent property gives the all-zero GUID, which fails the class comparisons in the
// enumerators.
GUID DriverStoreGuid(const std::vector<uint8_t>& bytes) {
    GUID g{};
    if (bytes.empty())
        return g;
    if (bytes.size() != sizeof g)
        SizeMismatch();
    std::memcpy(&g, bytes.data(), sizeof g);
    return g;
}

FILETIME DriverStoreFileTime(const std::vector<uint8_t>& bytes) {
    FILETIME t{};
    if (bytes.empty())
        return t;
    if (bytes.size() != sizeof t)
        SizeMismatch();
    std::memcpy(&t, bytes.data(), sizeof t);
    return t;
}

uint64_t DriverStoreUInt64(const std::vector<uint8_t>& bytes) {
    uint64_t v = 0;
    if (bytes.empty())
        return v;
    if (bytes.size() != sizeof v)
        SizeMismatch();
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

// A device is kept only when its class GUID is Printer, its provider equals kMakerName without
// case, and its matching id is in ModelTable. The cheap checks run first, so the remaining
// properties are read only for kept devices.
std::vector<DRVSTORE_DEVICE> GetDriverStoreDevices(IDriverSystem& system) {
    if (const uint32_t error = system.DriverStoreLoad())
        throw Win32Exception(error);
    std::vector<DriverStoreObject> objects;
    if (const uint32_t error = system.DriverStoreEnumObjects(drvstore::kDeviceObject, objects))
        throw Win32Exception(error);
    std::vector<DRVSTORE_DEVICE> out;
    for (const DriverStoreObject& o : objects) {
        auto read = [&](const DevPropKey& key) {
            return GetDriverStoreProperty(system, o.type, o.name, key);
        };
        if (!SameGuid(DriverStoreGuid(read(drvstore::DeviceClassGuid)), devclass::Printer))
            continue;
        if (!EqualsNoCase(DriverStoreString(read(drvstore::DeviceDriverProvider)), kMakerName))
            continue;
        std::wstring matching = DriverStoreString(read(drvstore::DeviceMatchingDeviceId));
        if (!IsModelHardwareId(matching))
            continue;
        DRVSTORE_DEVICE device;
        device.matchingDeviceId = std::move(matching);
        device.infPath = DriverStoreString(read(drvstore::DeviceDriverInfPath));
        device.instanceId = DriverStoreString(read(drvstore::DeviceInstanceId));
        out.push_back(std::move(device));
    }
    return out;
}

// A package is kept when its property 13 equals the Printer class, its property 12 equals
// kMakerName without case, and its property 3 contains "TM7XX". An absent date or version formats
// from a zero value rather than failing.
std::vector<DRVSTORE_PACKAGE> GetDriverStorePackages(IDriverSystem& system) {
    if (const uint32_t error = system.DriverStoreLoad())
        throw Win32Exception(error);
    std::vector<std::wstring> names;
    if (const uint32_t error = system.DriverStoreEnumPackages(names))
        throw Win32Exception(error);
    std::vector<DRVSTORE_PACKAGE> out;
    for (const std::wstring& name : names) {
        auto read = [&](uint32_t id) {
            return GetDriverStoreProperty(system, drvstore::kPackageObject, name,
                                          drvstore::PackageKey(id));
        };
        if (!SameGuid(DriverStoreGuid(read(13)), devclass::Printer))
            continue;
        const std::wstring original = DriverStoreString(read(3));
        const std::wstring provider = DriverStoreString(read(12));
        if (!EqualsNoCase(provider, kMakerName) || !ContainsNoCase(original, L"TM7XX"))
            continue;
        DRVSTORE_PACKAGE p;
        p.packageName = DriverStoreString(read(32));
        p.signedBy = DriverStoreString(read(7));
        p.catalogFile = DriverStoreString(read(37));
        p.infName = DriverStoreString(read(2));
        p.originalInf = DriverStoreString(read(3));
        p.installedFrom = DriverStoreString(read(4));
        p.installDateText = FormatFileTime(DriverStoreFileTime(read(26)));
        p.driverDateText = FormatFileTime(DriverStoreFileTime(read(14)));
        p.driverVersionText = FourPartVersion(DriverStoreUInt64(read(15)));
        out.push_back(std::move(p));
    }
    return out;
}

// A value holding a quote or a NUL throws instead of being escaped.
std::wstring QuoteArgument(std::wstring_view value) {
    if (value.find(L'"') != std::wstring_view::npos || value.find(L'\0') != std::wstring_view::npos)
        throw Exception(Exception::Printf, "Refusing a command-line value holding a quote: %s",
                        ToUtf8(value).c_str());
    // Backslashes before the closing quote are doubled so that they stay
    // backslashes and the quote still ends the argument.
    size_t trailing = 0;
    while (trailing < value.size() && value[value.size() - 1 - trailing] == L'\\')
        ++trailing;
    return L"\"" + std::wstring(value) + std::wstring(trailing, L'\\') + L"\"";
}

// Builds "<pnputil>" /d "<inf>", adding /f when force is set, and runs it through ExecCommand.
void PnpUtilDeleteDriver(IDriverSystem& system, const std::wstring& infName, bool force) {
    const std::wstring line = fmt::format(L"{} /d {}{}", QuoteArgument(system.PnpUtilPath()),
                                          QuoteArgument(infName), force ? L" /f" : L"");
    system.ExecCommand(line);
}

// With subtree false, the command line ends in a trailing space after the quoted instance id.
void PnpUtilRemoveDevice(IDriverSystem& system, const std::wstring& instanceId, bool subtree) {
    const std::wstring line =
        fmt::format(L"{} /remove-device {} {}", QuoteArgument(system.PnpUtilPath()),
                    QuoteArgument(instanceId), subtree ? L"/subtree" : L"");
    system.ExecCommand(line);
}

// Adds a backslash only between a non-empty folder and the name when the folder does not already
// end in a separator; an empty folder gives the name alone.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring out(folder);
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/')
        out += L'\\';
    out += name;
    return out;
}

// Accepts a drive form such as "C:\x" (the letter is lowercased with | 0x20) or a double-separator
// form such as "\\srv" whose third character is not a separator. "C:x", "\x" and "\\\x" are
// refused.
bool IsAbsoluteFolder(std::wstring_view folder) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const wchar_t drive = folder.empty() ? L'\0' : static_cast<wchar_t>(folder[0] | 0x20);
    if (folder.size() >= 3 && drive >= L'a' && drive <= L'z' && folder[1] == L':' &&
        separator(folder[2]))
        return true;
    return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]) &&
           !separator(folder[2]);
}

std::wstring ProductVersionText(IDriverSystem& system, const std::wstring& path) {
    uint32_t ms = 0, ls = 0;
    if (!system.ProductVersion(path, ms, ls))
        ms = ls = 0;
    return fmt::format(L"{}.{}.{}.{}", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

// A folder that is not absolute gives "Not found" without touching any file. The first of the two
// DLLs found supplies the version, and a FileExists error counts as absent.
std::wstring DriverDllVersion(IDriverSystem& system, const std::wstring& folder) {
    if (!IsAbsoluteFolder(folder))
        return L"Not found";
    for (const wchar_t* name : {L"TM7XX.DLL", L"TM7XXMON.DLL"}) {
        const std::wstring path = JoinPath(folder, name);
        bool exists = false;
        if (system.FileExists(path, exists) == 0 && exists)
            return ProductVersionText(system, path);
    }
    return L"Not found";
}

// Both folders must be absolute or this throws. The cache folder is the spooler's driver folder
// joined with "3".
DriverFolders GetDriverFolders(IDriverSystem& system) {
    DriverFolders f;
    f.systemFolder = system.SystemDirectory();
    if (!IsAbsoluteFolder(f.systemFolder))
        throw Exception(
            FormatPrintf("The system folder is unknown ('%s')", ToUtf8(f.systemFolder).c_str()));
    const std::wstring spooler = system.SpoolDriverDirectory();
    if (!IsAbsoluteFolder(spooler))
        throw Exception(
            FormatPrintf("The spooler's driver folder is unknown ('%s')", ToUtf8(spooler).c_str()));
    f.spoolerCacheFolder = JoinPath(spooler, L"3");
    return f;
}

} // namespace orva::common
