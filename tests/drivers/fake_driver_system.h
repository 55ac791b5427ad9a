// An in-memory system for the driver and spooler transactions: it keeps the
// spooler's printers and drivers, device nodes, the driver store, services,
// processes and files, answers with scripted results and failures, and records
// every call in order.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drivers/driver_system.h"
#include "tests/support/test_support.h"

namespace orva::test {

class FakeDriverSystem : public common::IDriverSystem {
  public:
    // Every call, in order, as text ("OpenPrinter Dispatch", "DeleteJob Dispatch 7", ...).
    std::vector<std::wstring> calls;
    // The calls that start with the prefix.
    std::vector<std::wstring> CallsStartingWith(std::wstring_view prefix) const;

    FakeClock clock;

    // Spooler printers by name, with their jobs; a failure code per operation.
    struct Printer {
        std::vector<common::PrintJob> jobs;
        std::set<uint32_t> failJobs; // DeleteJob of these fails with ACCESS_DENIED
        uint32_t openError = 0;      // OpenPrinter fails with this
        uint32_t deleteError = 0;    // DeletePrinter fails with this
    };
    std::map<std::wstring, Printer> printers;

    std::vector<common::SpoolerDriver> spoolerDrivers;
    std::map<std::wstring, uint32_t> driverDeleteErrors;  // by driver name
    std::map<std::wstring, uint32_t> packageDeleteErrors; // by INF path
    uint32_t packageCallError = 0;                        // every package delete fails so

    // Device nodes by instance id: present ones can be uninstalled.
    struct Node {
        bool reboot = false;
        uint32_t error = 0;
    };
    std::map<std::wstring, Node> nodes;

    // Driver store: objects by (type, name) with properties by key.
    struct StoreObject {
        uint32_t type;
        std::wstring name;
        std::map<std::pair<std::wstring, uint32_t>, std::vector<uint8_t>> props;
    };
    std::vector<StoreObject> storeObjects; // devices (type 7) and packages (type 2)
    uint32_t storeLoadError = 0;
    uint32_t storeEnumObjectsError = 0;
    uint32_t storeEnumPackagesError = 0;
    void SetStoreString(StoreObject& o, const common::DevPropKey& key, const std::wstring& text);
    void SetStoreBytes(StoreObject& o, const common::DevPropKey& key, std::vector<uint8_t> bytes);

    // Commands: by a part of the command line, the exception they end with.
    std::vector<std::pair<std::wstring, std::string>> failingCommands;

    // Services by name.
    struct Service {
        common::ServiceStatus status;
        // Statuses later queries return one by one (the service settling).
        std::deque<common::ServiceStatus> queued;
        std::deque<common::ServiceStatus> afterStop;  // queued when a stop is asked
        std::deque<common::ServiceStatus> afterStart; // queued when a start is asked
        std::vector<std::wstring> dependents;         // running ones are listed
        bool refuseControl = false, refuseStart = false, refuseQuery = false, refuseEnum = false;
    };
    std::map<std::wstring, Service> services;
    bool refuseManager = false;
    // Service handles still open.
    int openServiceHandles = 0;

    // Restart Manager: the processes it lists, by file.
    struct Process {
        std::wstring image;
        std::vector<std::wstring> files; // files it holds
        bool canOpen = true;
        bool terminated = false;
    };
    std::map<uint32_t, Process> processes;
    bool rmFails = false;
    int openSessions = 0, openProcessHandles = 0, openPrinterHandles = 0;

    // Files that exist, and those that cannot be deleted (with the error).
    std::set<std::wstring> files;
    std::map<std::wstring, uint32_t> fileDeleteErrors;
    std::map<std::wstring, uint32_t> fileCheckErrors;
    std::map<std::wstring, std::pair<uint32_t, uint32_t>> productVersions;

    // INF classes and the installer's answer.
    std::map<std::wstring, GUID> infClasses;
    uint32_t installError = 0;
    bool installReboot = false;

    int busyShown = 0, busyActive = 0;

    // The folders the system names; a spooler that cannot name its folder
    // fails with spoolDirectoryError.
    std::wstring spoolDirectory = L"C:\\spool\\drivers\\x64";
    uint32_t spoolDirectoryError = 0;
    std::wstring systemDirectory = L"C:\\windows\\system32";

    // IDriverSystem
    common::IClock& Clock() override { return clock; }
    common::SysHandle ScmOpenManager() override;
    common::SysHandle ScmOpenService(common::SysHandle manager, const std::wstring& name,
                                     uint32_t access) override;
    void ScmClose(common::SysHandle handle) override;
    bool ScmQueryStatus(common::SysHandle service, common::ServiceStatus& status) override;
    bool ScmStop(common::SysHandle service, common::ServiceStatus& status) override;
    bool ScmStart(common::SysHandle service, uint32_t argc, const wchar_t** argv) override;
    bool ScmEnumDependents(common::SysHandle service, uint32_t stateFilter,
                           std::vector<common::DependentService>& out) override;
    uint32_t SpoolOpenPrinter(const std::wstring& name, common::SysHandle& printer) override;
    std::vector<common::PrintJob> SpoolEnumJobs(common::SysHandle printer, uint32_t firstJob,
                                                uint32_t count) override;
    uint32_t SpoolDeleteJob(common::SysHandle printer, uint32_t jobId) override;
    uint32_t SpoolDeletePrinter(common::SysHandle printer) override;
    void SpoolClosePrinter(common::SysHandle printer) override;
    std::vector<common::SpoolerDriver> SpoolEnumDrivers() override;
    uint32_t SpoolDeleteDriver(const std::wstring& name) override;
    uint32_t SpoolDeleteDriverPackage(const std::wstring& infPath) override;
    std::wstring SpoolDriverDirectory() override;
    std::wstring SystemDirectory() override { return systemDirectory; }
    uint32_t UninstallDevice(const std::wstring& instanceId, common::WindowRef owner,
                             bool& reboot) override;
    bool GetInfClass(const std::wstring& infPath, GUID& classGuid) override;
    uint32_t DiInstall(const std::wstring& infPath, bool& reboot) override;
    uint32_t DriverStoreLoad() override;
    uint32_t DriverStoreEnumObjects(uint32_t type,
                                    std::vector<common::DriverStoreObject>& out) override;
    uint32_t DriverStoreEnumPackages(std::vector<std::wstring>& out) override;
    uint32_t DriverStoreGetProperty(uint32_t type, const std::wstring& name,
                                    const common::DevPropKey& key, uint8_t* buffer, uint32_t size,
                                    uint32_t& required) override;
    void ExecCommand(const std::wstring& commandLine) override;
    std::wstring PnpUtilPath() override { return L"C:\\windows\\system32\\pnputil.exe"; }
    common::SysHandle RmStartSession() override;
    void RmRegisterFiles(common::SysHandle session,
                         const std::vector<std::wstring>& files) override;
    std::vector<uint32_t> RmGetList(common::SysHandle session) override;
    void RmEndSession(common::SysHandle session) override;
    common::SysHandle ProcOpen(uint32_t processId) override;
    bool ProcImageName(common::SysHandle process, std::wstring& path) override;
    bool ProcTerminate(common::SysHandle process, uint32_t exitCode) override;
    void ProcClose(common::SysHandle handle) override;
    uint32_t FileExists(const std::wstring& path, bool& exists) override;
    uint32_t FileDelete(const std::wstring& path) override;
    bool ProductVersion(const std::wstring& path, uint32_t& ms, uint32_t& ls) override;
    std::shared_ptr<void> ShowBusy(common::WindowRef window) override;

  private:
    common::SysHandle NewHandle(std::wstring what);
    std::map<common::SysHandle, std::wstring> handles_; // what each open handle is
    common::SysHandle next_ = 0x100;
    std::vector<std::wstring> rmFiles_;
};

} // namespace orva::test
