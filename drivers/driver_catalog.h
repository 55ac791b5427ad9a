// What of the maker's printer driver is installed: spooler drivers, driver-store
// device objects and packages, the cached driver files and their versions; and
// pnputil for the removals that go through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driver_system.h"

namespace orva::common {

struct DRVSTORE_DEVICE {
    std::wstring matchingDeviceId;
    std::wstring infPath;
    std::wstring instanceId;
};

struct DRVSTORE_PACKAGE {
    std::wstring packageName;
    std::wstring signedBy;
    std::wstring catalogFile;
    std::wstring infName;
    std::wstring originalInf;
    std::wstring installedFrom;
    std::wstring installDateText;
    std::wstring driverDateText;
    std::wstring driverVersionText;
};

// The driver-store object types and properties the catalog reads.
namespace drvstore {
inline constexpr uint32_t kDeviceObject = 7;
inline constexpr uint32_t kPackageObject = 2;
extern const DevPropKey DeviceClassGuid;
extern const DevPropKey DeviceDriverProvider;
extern const DevPropKey DeviceMatchingDeviceId;
extern const DevPropKey DeviceDriverInfPath;
extern const DevPropKey DeviceInstanceId;
// A package property by id ({8163EB01-142C-4F7A-94E1-A274CC47DBBA}).
DevPropKey PackageKey(uint32_t id);
} // namespace drvstore

// The maker's driver files that the spooler and the system cache, in order.
extern const std::array<std::wstring_view, 24> DriverFileNames;

// A spooler driver is the maker's when its hardware id is a model-table row's.
bool IsSupportedSpoolerDriver(std::wstring_view hardwareId);
bool IsSupportedSpoolerDriver(const SpoolerDriver& driver);

// "{}.{}.{}.{}" of the four 16-bit parts, highest first.
std::wstring FourPartVersion(uint64_t version);

// A driver-store property's bytes; empty when the object has none. Throws
// Win32Exception for any other failure.
std::vector<uint8_t> GetDriverStoreProperty(IDriverSystem& system, uint32_t objectType,
                                            const std::wstring& objectName, const DevPropKey& key);
// The property bytes read as a value. Throws Exception "Buffer size does not
// match type size" when the size does not fit the type.
std::wstring DriverStoreString(const std::vector<uint8_t>& bytes);
GUID DriverStoreGuid(const std::vector<uint8_t>& bytes);
FILETIME DriverStoreFileTime(const std::vector<uint8_t>& bytes);
uint64_t DriverStoreUInt64(const std::vector<uint8_t>& bytes);

// The maker's printers among the driver store's device objects, and the maker's
// driver packages. Throw Win32Exception or Exception.
std::vector<DRVSTORE_DEVICE> GetDriverStoreDevices(IDriverSystem& system);
std::vector<DRVSTORE_PACKAGE> GetDriverStorePackages(IDriverSystem& system);

// pnputil runs; both throw as RunCommand does, and refuse (Exception) a value
// that would change the command line: one holding a quote or a NUL.
void PnpUtilDeleteDriver(IDriverSystem& system, const std::wstring& infName, bool force);
void PnpUtilRemoveDevice(IDriverSystem& system, const std::wstring& instanceId, bool subtree);
// The value as one quoted command-line argument; throws Exception for a value
// that holds a double quote or a NUL.
std::wstring QuoteArgument(std::wstring_view value);

// Folder and name with one backslash between them (none added when the folder
// already ends with a separator).
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

// A folder named from a root: "X:\..." or "\\server\share\...". An empty or a
// relative folder would name files in whatever the current folder happens to be.
bool IsAbsoluteFolder(std::wstring_view folder);

// The product version of TM7XX.DLL, else of TM7XXMON.DLL in the folder, else
// "Not found" (also for a folder that is not absolute: nothing is looked up).
std::wstring DriverDllVersion(IDriverSystem& system, const std::wstring& folder);
// "a.b.c.d" of the file's product version; "0.0.0.0" without a version resource.
std::wstring ProductVersionText(IDriverSystem& system, const std::wstring& path);

// The two folders where driver files are cached: System32 and the spooler's
// version-3 driver folder.
struct DriverFolders {
    std::wstring systemFolder;
    std::wstring spoolerCacheFolder;
};
// Throws Win32Exception when the spooler cannot name its driver folder, and
// Exception when either folder comes back empty or relative.
DriverFolders GetDriverFolders(IDriverSystem& system);

} // namespace orva::common
