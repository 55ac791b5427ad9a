// The one seam between the driver and spooler management and the Windows system:
// the spooler, the device installer, the driver store, the service control
// manager, the Restart Manager, processes and files. The transactions above it
// are portable and take the seam as a parameter; Windows answers through the
// Win32 adapter (SystemDriverApi), tests through a scripted fake.
//
// Calls that report a failure return its Windows error code (0 on success), so
// a failure row can name the error even when other calls happen in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/win_types.h"
#include "devices/device_tree.h"

namespace orva::common {

// A system handle (printer, service, process, Restart Manager session); 0 is none.
using SysHandle = uintptr_t;
// A window handle as a number; 0 is no window.
using WindowRef = uintptr_t;

// Windows error codes the transactions look at.
namespace winerror {
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t PathNotFound = 3;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t InsufficientBuffer = 122;
inline constexpr uint32_t ProcNotFound = 127;
inline constexpr uint32_t ModNotFound = 126;
inline constexpr uint32_t MoreData = 234;
inline constexpr uint32_t NotFound = 1168;
inline constexpr uint32_t InvalidPrinterName = 1801;
inline constexpr uint32_t NoSuchDevinst = 0xE000020B;
inline constexpr uint32_t GenFailure = 31;
} // namespace winerror

// The code a failed system call reports: its last error, or ERROR_GEN_FAILURE
// when it left none, since 0 would read as success.
inline uint32_t FailedCallError(uint32_t lastError) {
    return lastError != 0 ? lastError : winerror::GenFailure;
}

// Service states and access rights (the system's values).
namespace svc {
inline constexpr uint32_t Stopped = 1;
inline constexpr uint32_t StartPending = 2;
inline constexpr uint32_t StopPending = 3;
inline constexpr uint32_t Running = 4;
inline constexpr uint32_t StateActive = 1;
inline constexpr uint32_t QueryStatus = 0x0004;
inline constexpr uint32_t EnumerateDependents = 0x0008;
inline constexpr uint32_t Stop = 0x0020;
inline constexpr uint32_t AllAccess = 0xF01FF;
} // namespace svc

struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

struct DependentService {
    std::wstring serviceName;
    std::wstring displayName;
    ServiceStatus status;
};

// The fields of a spooler job (JOB_INFO_2W) the removal uses.
struct PrintJob {
    uint32_t jobId = 0;
    std::wstring document;
};

// The fields of a spooler driver (DRIVER_INFO_8W) the catalog uses.
struct SpoolerDriver {
    std::wstring name;
    FILETIME driverDate{};
    uint64_t driverVersion = 0;
    std::wstring hardwareId;
    std::wstring infPath;
};

// An object the driver store enumerated: its type and its name.
struct DriverStoreObject {
    uint32_t type = 0;
    std::wstring name;
};

class IDriverSystem {
  public:
    virtual ~IDriverSystem() = default;

    // The clock behind service waits.
    virtual IClock& Clock() = 0;

    // Service control manager. Handles are 0 on failure.
    virtual SysHandle ScmOpenManager() = 0;
    virtual SysHandle ScmOpenService(SysHandle manager, const std::wstring& name,
                                     uint32_t access) = 0;
    virtual void ScmClose(SysHandle handle) = 0;
    virtual bool ScmQueryStatus(SysHandle service, ServiceStatus& status) = 0;
    virtual bool ScmStop(SysHandle service, ServiceStatus& status) = 0;
    virtual bool ScmStart(SysHandle service, uint32_t argc, const wchar_t** argv) = 0;
    // EnumDependentServicesW, both calls; false when the list cannot be read.
    virtual bool ScmEnumDependents(SysHandle service, uint32_t stateFilter,
                                   std::vector<DependentService>& out) = 0;

    // Spooler.
    virtual uint32_t SpoolOpenPrinter(const std::wstring& name, SysHandle& printer) = 0;
    // Never fails: an error gives an empty list.
    virtual std::vector<PrintJob> SpoolEnumJobs(SysHandle printer, uint32_t firstJob,
                                                uint32_t count) = 0;
    virtual uint32_t SpoolDeleteJob(SysHandle printer, uint32_t jobId) = 0;
    virtual uint32_t SpoolDeletePrinter(SysHandle printer) = 0;
    virtual void SpoolClosePrinter(SysHandle printer) = 0;
    // Never fails: an error gives an empty list.
    virtual std::vector<SpoolerDriver> SpoolEnumDrivers() = 0;
    virtual uint32_t SpoolDeleteDriver(const std::wstring& name) = 0;
    virtual uint32_t SpoolDeleteDriverPackage(const std::wstring& infPath) = 0;
    // The spooler's driver folder; throws Win32Exception.
    virtual std::wstring SpoolDriverDirectory() = 0;
    virtual std::wstring SystemDirectory() = 0;

    // Device installer.
    virtual uint32_t UninstallDevice(const std::wstring& instanceId, WindowRef owner,
                                     bool& reboot) = 0;
    // False when the INF's class cannot be read.
    virtual bool GetInfClass(const std::wstring& infPath, GUID& classGuid) = 0;
    virtual uint32_t DiInstall(const std::wstring& infPath, bool& reboot) = 0;

    // Driver store: loads the library and resolves its entry points (error code).
    virtual uint32_t DriverStoreLoad() = 0;
    virtual uint32_t DriverStoreEnumObjects(uint32_t type, std::vector<DriverStoreObject>& out) = 0;
    virtual uint32_t DriverStoreEnumPackages(std::vector<std::wstring>& out) = 0;
    // One DriverStoreGetObjectPropertyW call; `required` is the size the property needs.
    virtual uint32_t DriverStoreGetProperty(uint32_t type, const std::wstring& name,
                                            const DevPropKey& key, uint8_t* buffer, uint32_t size,
                                            uint32_t& required) = 0;

    // Child processes: throws Win32Exception when the program cannot start and
    // Exception (exit code, whole output) when it ends with a non-zero code.
    virtual void ExecCommand(const std::wstring& commandLine) = 0;
    // The pnputil program to run (a full path); throws Exception when no full
    // path can be named.
    virtual std::wstring PnpUtilPath() = 0;

    // Restart Manager; a session of 0 is none.
    virtual SysHandle RmStartSession() = 0;
    virtual void RmRegisterFiles(SysHandle session, const std::vector<std::wstring>& files) = 0;
    virtual std::vector<uint32_t> RmGetList(SysHandle session) = 0;
    virtual void RmEndSession(SysHandle session) = 0;

    // Processes.
    virtual SysHandle ProcOpen(uint32_t processId) = 0;
    virtual bool ProcImageName(SysHandle process, std::wstring& path) = 0;
    virtual bool ProcTerminate(SysHandle process, uint32_t exitCode) = 0;
    virtual void ProcClose(SysHandle handle) = 0;

    // Files. FileExists returns the error of the test (0 when it could tell).
    virtual uint32_t FileExists(const std::wstring& path, bool& exists) = 0;
    virtual uint32_t FileDelete(const std::wstring& path) = 0;
    // The product version from the file's version resource; false without one.
    virtual bool ProductVersion(const std::wstring& path, uint32_t& ms, uint32_t& ls) = 0;

    // The taskbar busy indicator for the window's top-level window, for as long
    // as the returned object lives.
    virtual std::shared_ptr<void> ShowBusy(WindowRef window) = 0;
};

#if defined(_WIN32)
// The Win32 adapter over the machine's own system.
IDriverSystem& SystemDriverApi();
#endif

} // namespace orva::common
