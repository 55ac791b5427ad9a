// The Win32 adapter of the driver and spooler seam. Every call that Wine or an
// older Windows may lack (driver packages in winspool, the device installer's
// newdev calls, the Restart Manager, all of drvstore.dll) is resolved at run
// time: a static import of a missing export would stop the program from
// loading at all, while a missing call here is only that step's failure.
#include <windows.h>

#include <devpropdef.h>
#include <setupapi.h>
#include <winspool.h>
#include <winsvc.h>
#include <winver.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/exception.h"
#include "common/taskbar_progress.h"
#include "devices/setup_api.h"
#include "drivers/driver_catalog.h"
#include "drivers/driver_system.h"
#include "drivers/run_command.h"
#include "drivers/spooler_enum.h"

namespace orva::common {

namespace {

// Exports that Wine 8 has only as stubs which end the process when called.
// Under Wine they count as missing, so the step fails the way it would on a
// system without them.
constexpr const char* kWineStubs[] = {"DiUninstallDevice"};

// The last error of a call that failed; never 0, which would read as success.
uint32_t NonZeroLastError() {
    // Shares FailedCallError with the portable code, so a call that failed but left last error 0
    // reports 31 instead of reading as success.
    return FailedCallError(GetLastError());
}

// Only Wine's ntdll exports wine_get_version, so finding it tells Wine from Windows; SystemProc
// asks this only for names in kWineStubs.
bool RunningOnWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A function of a system library, looked up by name on first use. The library
// stays loaded for the life of the process.
template <class Fn> Fn SystemProc(const wchar_t* library, const char* name) {
    // The stub check runs before any library is touched, so a listed name yields null under Wine
    // without loading its library.
    for (const char* stub : kWineStubs)
        if (std::strcmp(stub, name) == 0 && RunningOnWine())
            return nullptr;
    // A library the process already holds is reused; otherwise only the System32 copy is loaded,
    // never one from the current folder or PATH.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr)
        module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return nullptr;
    // GetProcAddress gives null for a missing export, which each caller turns into
    // ERROR_PROC_NOT_FOUND or an empty result. The void* step converts between the two function
    // pointer types. Callers keep the result in function-local statics, so each lookup runs once
    // per process.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using DeletePrinterDriverPackageWFn = HRESULT(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR);
using DiUninstallDeviceFn = BOOL(WINAPI*)(HWND, HDEVINFO, PSP_DEVINFO_DATA, DWORD, PBOOL);
using DiInstallDriverWFn = BOOL(WINAPI*)(HWND, LPCWSTR, DWORD, PBOOL);
using RmStartSessionFn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RmRegisterResourcesFn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, void*, UINT, LPCWSTR*);
using RmGetListFn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, void*, DWORD*);
using RmEndSessionFn = DWORD(WINAPI*)(DWORD);

// The Restart Manager's process record (RM_PROCESS_INFO), of which only the
// process id is read.
struct RmProcessInfo {
    // Field order and array sizes must match the system's record exactly, because RmGetList fills
    // an array of these and each element is found by this struct's size.
    DWORD dwProcessId;
    FILETIME ProcessStartTime;
    WCHAR strAppName[256];
    WCHAR strServiceShortName[64];
    DWORD ApplicationType;
    ULONG AppStatus;
    DWORD TSSessionId;
    BOOL bRestartable;
};
// RmStartSession is given a buffer of this many characters plus one for the terminating NUL.
constexpr DWORD kRmSessionKeyChars = 32; // CCH_RM_SESSION_KEY

// drvstore.dll: loaded by name (it is no import of ours), all eleven entry
// points resolved each time the catalog reads it.
using DriverStoreObjectCallback = BOOL(CALLBACK*)(DWORD objectType, LPCWSTR objectName,
                                                  void* context);
using DriverStorePackageCallback = BOOL(CALLBACK*)(HANDLE store, LPCWSTR objectName,
                                                   const void* packageInfo, void* context);
using DriverStoreEnumObjectsWFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DriverStoreObjectCallback,
                                                void*);
using DriverStoreEnumWFn = BOOL(WINAPI*)(HANDLE, DWORD, DriverStorePackageCallback, void*);
using DriverStoreGetObjectPropertyWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, const DEVPROPKEY*,
                                                      DEVPROPTYPE*, BYTE*, DWORD, DWORD*, DWORD);
using DriverStoreCloseFn = BOOL(WINAPI*)(HANDLE);

// Null until DriverStoreLoad succeeds; each driver-store seam call checks its own pointer and
// reports ERROR_PROC_NOT_FOUND while it is null.
struct DriverStoreApi {
    DriverStoreEnumObjectsWFn enumObjects = nullptr;
    DriverStoreEnumWFn enumPackages = nullptr;
    DriverStoreGetObjectPropertyWFn getProperty = nullptr;
    DriverStoreCloseFn close = nullptr;
};

// Every name must resolve before any pointer is stored, so a library lacking any one of the eleven
// counts as unusable. The positions here fix which index LoadDriverStoreApi reads each stored
// pointer from.
constexpr const char* kDriverStoreEntryPoints[] = {"DriverStoreOpenW",
                                                   "DriverStoreClose",
                                                   "DriverStoreEnumW",
                                                   "DriverStoreEnumObjectsW",
                                                   "DriverStoreGetObjectPropertyW",
                                                   "DriverStoreSetObjectPropertyW",
                                                   "DriverStoreImportW",
                                                   "DriverStoreDeleteW",
                                                   "DriverStoreConfigureW",
                                                   "DriverStorePublishW",
                                                   "DriverStoreUpdateDevicesW"};

// Returns 0 and fills the table, or the error of the load or of the first
// entry point that does not resolve.
uint32_t LoadDriverStoreApi(DriverStoreApi& api) {
    // The system's copy, or one beside the program; never the current folder
    // or PATH, where anybody could have put a library of that name.
    HMODULE module =
        LoadLibraryExW(L"drvstore.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A failed load returns its error and leaves the table as it was.
    if (module == nullptr)
        return NonZeroLastError();
    // Pointers are gathered locally first, so the table in api is written only after all eleven
    // resolved.
    FARPROC procs[std::size(kDriverStoreEntryPoints)] = {};
    for (size_t i = 0; i < std::size(kDriverStoreEntryPoints); ++i) {
        procs[i] = GetProcAddress(module, kDriverStoreEntryPoints[i]);
        if (procs[i] == nullptr)
            return GetLastError() != 0 ? GetLastError() : ERROR_PROC_NOT_FOUND;
    }
    auto as = [](FARPROC p) { return reinterpret_cast<void*>(p); };
    // Indices are positions in kDriverStoreEntryPoints: 1 is DriverStoreClose, 2 DriverStoreEnumW,
    // 3 DriverStoreEnumObjectsW, 4 DriverStoreGetObjectPropertyW.
    api.close = reinterpret_cast<DriverStoreCloseFn>(as(procs[1]));
    api.enumPackages = reinterpret_cast<DriverStoreEnumWFn>(as(procs[2]));
    api.enumObjects = reinterpret_cast<DriverStoreEnumObjectsWFn>(as(procs[3]));
    api.getProperty = reinterpret_cast<DriverStoreGetObjectPropertyWFn>(as(procs[4]));
    return 0;
}

// SysHandle and the Win32 handle types convert both ways unchanged, so a null handle is 0 on the
// seam side.
HANDLE AsHandle(SysHandle h) {
    return reinterpret_cast<HANDLE>(h);
}
SC_HANDLE AsSc(SysHandle h) {
    return reinterpret_cast<SC_HANDLE>(h);
}
SysHandle FromHandle(const void* h) {
    return reinterpret_cast<SysHandle>(h);
}

// Aggregate initialisation is positional, so the fields go in ServiceStatus's declaration order.
ServiceStatus FromStatus(const SERVICE_STATUS& s) {
    return ServiceStatus{s.dwServiceType,
                         s.dwCurrentState,
                         s.dwControlsAccepted,
                         s.dwWin32ExitCode,
                         s.dwServiceSpecificExitCode,
                         s.dwCheckPoint,
                         s.dwWaitHint};
}

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder() {
    // 32768 characters covers the longest extended path; the resize drops the unused NULs. A
    // failed call returns 0, leaving an empty path and an empty result, which IsAbsoluteFolder
    // does not accept.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    // Either separator counts; keeping slash + 1 leaves the trailing backslash so a file name can
    // be appended directly, as PnpUtilPath appends "pnputil.exe".
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Each method is a thin call into one Windows API that turns a BOOL failure into a FailedCallError
// code or false and moves handles to and from SysHandle. Its only state is the drvstore table:
// DriverStoreLoad fills it and the three driver-store calls read it, so until a load succeeds they
// return ERROR_PROC_NOT_FOUND. SystemDriverApi hands out one instance for the process.
class Win32DriverSystem final : public IDriverSystem {
  public:
    IClock& Clock() override { return SystemClock(); }

    SysHandle ScmOpenManager() override {
        // Asks for full manager access; a refusal gives 0, which callers must check before opening
        // a service.
        return FromHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    }
    SysHandle ScmOpenService(SysHandle manager, const std::wstring& name,
                             uint32_t access) override {
        return FromHandle(OpenServiceW(AsSc(manager), name.c_str(), access));
    }
    void ScmClose(SysHandle handle) override {
        // Closing 0 does nothing, so callers may close after a failed open without a check.
        if (handle != 0)
            CloseServiceHandle(AsSc(handle));
    }
    bool ScmQueryStatus(SysHandle service, ServiceStatus& status) override {
        SERVICE_STATUS s{};
        if (!QueryServiceStatus(AsSc(service), &s))
            return false;
        status = FromStatus(s);
        return true;
    }
    bool ScmStop(SysHandle service, ServiceStatus& status) override {
        SERVICE_STATUS s{};
        if (!ControlService(AsSc(service), SERVICE_CONTROL_STOP, &s))
            return false;
        status = FromStatus(s);
        return true;
    }
    bool ScmStart(SysHandle service, uint32_t argc, const wchar_t** argv) override {
        return StartServiceW(AsSc(service), argc, const_cast<LPCWSTR*>(argv)) != FALSE;
    }
    bool ScmEnumDependents(SysHandle service, uint32_t stateFilter,
                           std::vector<DependentService>& out) override {
        DWORD needed = 0, count = 0;
        // The first call passes no buffer: success means there are no dependents, ERROR_MORE_DATA
        // gives the byte size needed, and any other error means the list cannot be read.
        if (EnumDependentServicesW(AsSc(service), stateFilter, nullptr, 0, &needed, &count))
            return true; // no dependents
        if (GetLastError() != ERROR_MORE_DATA)
            return false;
        // The buffer holds the record array and the strings its records point into; the names are
        // copied out before it is freed.
        std::vector<BYTE> buffer(needed);
        auto* records = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
        if (!EnumDependentServicesW(AsSc(service), stateFilter, records, needed, &needed, &count))
            return false;
        // A null name becomes an empty string, since a wstring cannot be built from null.
        for (DWORD i = 0; i < count; ++i)
            out.push_back({records[i].lpServiceName ? records[i].lpServiceName : L"",
                           records[i].lpDisplayName ? records[i].lpDisplayName : L"",
                           FromStatus(records[i].ServiceStatus)});
        return true;
    }

    uint32_t SpoolOpenPrinter(const std::wstring& name, SysHandle& printer) override {
        // All-access defaults, because the handle is later used to delete jobs and the printer
        // itself.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, &defaults))
            return NonZeroLastError();
        printer = FromHandle(h);
        return 0;
    }
    std::vector<PrintJob> SpoolEnumJobs(SysHandle printer, uint32_t first,
                                        uint32_t count) override {
        // CPrintJobs enumerates at level 2 (its constructor is below); each document name is
        // copied through jobs.Text while the enumeration's buffer is still alive.
        const CPrintJobs jobs(AsHandle(printer), first, count);
        std::vector<PrintJob> out;
        for (const JOB_INFO_2W& job : jobs)
            out.push_back({job.JobId, jobs.Text(job.pDocument)});
        return out;
    }
    uint32_t SpoolDeleteJob(SysHandle printer, uint32_t jobId) override {
        // Level 0 with no data plus JOB_CONTROL_DELETE asks the spooler only to delete the job.
        return SetJobW(AsHandle(printer), jobId, 0, nullptr, JOB_CONTROL_DELETE)
                   ? 0
                   : NonZeroLastError();
    }
    uint32_t SpoolDeletePrinter(SysHandle printer) override {
        return DeletePrinter(AsHandle(printer)) ? 0 : NonZeroLastError();
    }
    void SpoolClosePrinter(SysHandle printer) override { ClosePrinter(AsHandle(printer)); }
    std::vector<SpoolerDriver> SpoolEnumDrivers() override {
        // Level 8 records, as the CPrinterDrivers constructor requests; every string is copied out
        // through drivers.Text before the enumeration goes away.
        const CPrinterDrivers drivers;
        std::vector<SpoolerDriver> out;
        for (const DRIVER_INFO_8W& d : drivers)
            out.push_back({drivers.Text(d.pName), d.ftDriverDate, d.dwlDriverVersion,
                           drivers.Text(d.pszHardwareID), drivers.Text(d.pszInfPath)});
        return out;
    }
    uint32_t SpoolDeleteDriver(const std::wstring& name) override {
        // Null server and environment name the local machine's driver for the current environment.
        return DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(name.c_str()))
                   ? 0
                   : NonZeroLastError();
    }
    uint32_t SpoolDeleteDriverPackage(const std::wstring& infPath) override {
        // Resolved at run time since winspool may lack the export; the static makes it one lookup
        // for the process.
        static const auto deletePackage = SystemProc<DeletePrinterDriverPackageWFn>(
            L"winspool.drv", "DeletePrinterDriverPackageW");
        if (deletePackage == nullptr)
            return ERROR_PROC_NOT_FOUND;
        // Clearing the last error first keeps a leftover code from being taken as this call's. A
        // non-negative HRESULT is success; on failure the last error is preferred, and if the call
        // left none the HRESULT's own bits become the code, which is never 0 for a failure.
        SetLastError(0);
        const HRESULT hr = deletePackage(nullptr, infPath.c_str(), nullptr);
        if (hr >= 0)
            return 0;
        const DWORD error = GetLastError();
        return error != 0 ? error : static_cast<uint32_t>(hr);
    }
    std::wstring SpoolDriverDirectory() override {
        // A fixed 4096-byte buffer; a longer folder name makes the call fail and throw. wcsnlen
        // bounds the read to the buffer even if no terminator was written.
        std::vector<BYTE> buffer(4096);
        DWORD needed = 0;
        if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &needed))
            throw Win32Exception(NonZeroLastError());
        const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
        return std::wstring(text, wcsnlen(text, buffer.size() / sizeof(wchar_t)));
    }
    std::wstring SystemDirectory() override {
        wchar_t path[MAX_PATH] = {};
        const UINT n = GetSystemDirectoryW(path, MAX_PATH);
        // Zero means failure and a value of MAX_PATH or more is the size needed rather than a
        // path; both give an empty string, which PnpUtilPath and GetDriverFolders treat as an
        // unknown folder.
        return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
    }

    uint32_t UninstallDevice(const std::wstring& instanceId, WindowRef owner,
                             bool& reboot) override {
        static const auto uninstall =
            SystemProc<DiUninstallDeviceFn>(L"newdev.dll", "DiUninstallDevice");
        // DeviceInfoSet owns the list, so every early return below destroys it.
        SetLastError(0);
        // The list is destroyed on every way out by its owner.
        DeviceInfoSet list(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        if (list.get() == INVALID_HANDLE_VALUE)
            return NonZeroLastError();
        SP_DEVINFO_DATA node{};
        node.cbSize = sizeof node;
        // The device is looked up before the newdev export is checked, so an unknown instance id
        // is reported as such even where DiUninstallDevice is absent.
        if (!SetupDiOpenDeviceInfoW(list.get(), instanceId.c_str(), nullptr, 0, &node))
            return NonZeroLastError();
        if (uninstall == nullptr)
            return ERROR_PROC_NOT_FOUND;
        BOOL needsReboot = FALSE;
        if (!uninstall(reinterpret_cast<HWND>(owner), list.get(), &node, 0, &needsReboot))
            return NonZeroLastError();
        // reboot is written only on success; on any failure the caller's value is left as it was.
        reboot = needsReboot != FALSE;
        return 0;
    }
    bool GetInfClass(const std::wstring& infPath, GUID& classGuid) override {
        wchar_t className[32] = {};
        // Only the class GUID is used; the name buffer is passed because the call requires one.
        return SetupDiGetINFClassW(infPath.c_str(), &classGuid, className, 32, nullptr) != FALSE;
    }
    uint32_t DiInstall(const std::wstring& infPath, bool& reboot) override {
        static const auto install =
            SystemProc<DiInstallDriverWFn>(L"newdev.dll", "DiInstallDriverW");
        if (install == nullptr)
            return ERROR_PROC_NOT_FOUND;
        BOOL needsReboot = FALSE;
        if (!install(nullptr, infPath.c_str(), 0, &needsReboot))
            return NonZeroLastError();
        // As in UninstallDevice, reboot changes only when the install succeeds.
        reboot = needsReboot != FALSE;
        return 0;
    }

    // May be called again; since LoadDriverStoreApi writes the table only once all names resolve,
    // a failed reload leaves an earlier good table in use.
    uint32_t DriverStoreLoad() override { return LoadDriverStoreApi(store_); }
    uint32_t DriverStoreEnumObjects(uint32_t type, std::vector<DriverStoreObject>& out) override {
        if (store_.enumObjects == nullptr)
            return ERROR_PROC_NOT_FOUND;
        // A captureless lambda converts to the plain callback pointer drvstore expects; the output
        // vector travels as the context pointer, and returning TRUE keeps the enumeration going.
        auto collect = [](DWORD objectType, LPCWSTR name, void* context) -> BOOL {
            static_cast<std::vector<DriverStoreObject>*>(context)->push_back(
                {objectType, name ? name : L""});
            return TRUE;
        };
        const BOOL ok = store_.enumObjects(nullptr, type, 0, collect, &out);
        return ok ? 0 : NonZeroLastError();
    }
    uint32_t DriverStoreEnumPackages(std::vector<std::wstring>& out) override {
        if (store_.enumPackages == nullptr)
            return ERROR_PROC_NOT_FOUND;
        // Same pattern as DriverStoreEnumObjects; only the package name is kept and the package
        // record is ignored.
        auto collect = [](HANDLE, LPCWSTR name, const void*, void* context) -> BOOL {
            static_cast<std::vector<std::wstring>*>(context)->push_back(name ? name : L"");
            return TRUE;
        };
        const BOOL ok = store_.enumPackages(nullptr, 2, collect, &out);
        return ok ? 0 : NonZeroLastError();
    }
    uint32_t DriverStoreGetProperty(uint32_t type, const std::wstring& name, const DevPropKey& key,
                                    uint8_t* buffer, uint32_t size, uint32_t& required) override {
        if (store_.getProperty == nullptr)
            return ERROR_PROC_NOT_FOUND;
        // Copies the portable key into the system's DEVPROPKEY layout. The reported property type
        // is discarded, so callers decode the bytes by the type they expect.
        const DEVPROPKEY k{key.fmtid, key.pid};
        DEVPROPTYPE propertyType = 0;
        DWORD needed = 0;
        SetLastError(0);
        const BOOL ok = store_.getProperty(nullptr, type, name.c_str(), &k, &propertyType, buffer,
                                           size, &needed, 0);
        // required is written on failure too, so a call with a small or null buffer still tells
        // the caller how many bytes to allocate for a second call.
        required = needed;
        return ok ? 0 : NonZeroLastError();
    }

    void ExecCommand(const std::wstring& commandLine) override { RunCommand(commandLine); }
    std::wstring PnpUtilPath() override {
        // Beside the program first (where CreateProcessW would look first too),
        // else the system's; never the current folder.
        const std::wstring program = ProgramFolder();
        // The program's own copy is tried only when its folder is absolute; an empty folder from a
        // failed lookup goes straight to the system copy.
        if (IsAbsoluteFolder(program)) {
            const std::wstring local = program + L"pnputil.exe";
            if (GetFileAttributesW(local.c_str()) != INVALID_FILE_ATTRIBUTES)
                return local;
        }
        const std::wstring system = SystemDirectory();
        if (!IsAbsoluteFolder(system))
            throw Exception("The system folder is unknown: pnputil cannot be run");
        return JoinPath(system, L"pnputil.exe");
    }

    SysHandle RmStartSession() override {
        static const auto start = SystemProc<RmStartSessionFn>(L"rstrtmgr.dll", "RmStartSession");
        if (start == nullptr)
            return 0;
        DWORD session = 0;
        WCHAR key[kRmSessionKeyChars + 1] = {};
        // Any failure, including a missing export, gives 0, the seam's "no session"; RmEndSession
        // then does nothing for it.
        if (start(&session, 0, key) != ERROR_SUCCESS)
            return 0;
        return session;
    }
    void RmRegisterFiles(SysHandle session, const std::vector<std::wstring>& files) override {
        static const auto reg =
            SystemProc<RmRegisterResourcesFn>(L"rstrtmgr.dll", "RmRegisterResources");
        // An empty list is never registered. The registration's result is not checked, so a failed
        // registration shows up later only as an empty process list from RmGetList.
        if (reg == nullptr || files.empty())
            return;
        std::vector<LPCWSTR> names;
        // The pointers refer into files, which stays unchanged for the length of the call.
        for (const std::wstring& f : files)
            names.push_back(f.c_str());
        reg(static_cast<DWORD>(session), static_cast<UINT>(names.size()), names.data(), 0, nullptr,
            0, nullptr);
    }
    std::vector<uint32_t> RmGetList(SysHandle session) override {
        static const auto list = SystemProc<RmGetListFn>(L"rstrtmgr.dll", "RmGetList");
        std::vector<uint32_t> out;
        if (list == nullptr)
            return out;
        UINT needed = 0, count = 0;
        DWORD reasons = 0;
        // The first call passes no array to learn the count: ERROR_MORE_DATA is the expected
        // answer when processes hold the files, and needed 0 means none do.
        const DWORD first = list(static_cast<DWORD>(session), &needed, &count, nullptr, &reasons);
        if ((first != ERROR_SUCCESS && first != ERROR_MORE_DATA) || needed == 0)
            return out;
        std::vector<RmProcessInfo> infos(needed);
        // count tells the second call the array's capacity; if more processes appeared in between,
        // the call does not return ERROR_SUCCESS and the result is empty.
        count = needed;
        if (list(static_cast<DWORD>(session), &needed, &count, infos.data(), &reasons) !=
            ERROR_SUCCESS)
            return out;
        // Bounded by both the returned count and the array size.
        for (UINT i = 0; i < count && i < infos.size(); ++i)
            out.push_back(infos[i].dwProcessId);
        return out;
    }
    void RmEndSession(SysHandle session) override {
        static const auto end = SystemProc<RmEndSessionFn>(L"rstrtmgr.dll", "RmEndSession");
        if (end != nullptr && session != 0)
            end(static_cast<DWORD>(session));
    }

    SysHandle ProcOpen(uint32_t processId) override {
        // Asks only for the query and terminate rights that ProcImageName and ProcTerminate need;
        // 0 when the process cannot be opened.
        return FromHandle(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId));
    }
    bool ProcImageName(SysHandle process, std::wstring& path) override {
        wchar_t buffer[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        // size goes in as the buffer's capacity and comes back as the path's length without its
        // NUL; a longer path fails and gives false.
        if (!QueryFullProcessImageNameW(AsHandle(process), 0, buffer, &size))
            return false;
        path.assign(buffer, size);
        return true;
    }
    bool ProcTerminate(SysHandle process, uint32_t exitCode) override {
        return TerminateProcess(AsHandle(process), exitCode) != FALSE;
    }
    void ProcClose(SysHandle handle) override {
        if (handle != 0)
            CloseHandle(AsHandle(handle));
    }

    uint32_t FileExists(const std::wstring& path, bool& exists) override {
        exists = false;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            exists = true;
            return 0;
        }
        const DWORD error = GetLastError();
        // "File not found" or "path not found" is a clear no and returns 0 with exists false; any
        // other error, such as access denied, means the test could not tell and is returned.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? 0
                   : FailedCallError(error);
    }
    uint32_t FileDelete(const std::wstring& path) override {
        return DeleteFileW(path.c_str()) ? 0 : NonZeroLastError();
    }
    bool ProductVersion(const std::wstring& path, uint32_t& ms, uint32_t& ls) override {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // A size of 0 covers both a file without a version resource and one that cannot be read;
        // both give false.
        if (size == 0)
            return false;
        std::vector<BYTE> data(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
            return false;
        void* block = nullptr;
        UINT length = 0;
        // The root block "\\" is the fixed-size version record; the length check makes sure a
        // whole VS_FIXEDFILEINFO is there before it is read.
        if (!VerQueryValueW(data.data(), L"\\", &block, &length) || block == nullptr ||
            length < sizeof(VS_FIXEDFILEINFO))
            return false;
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
        ms = info->dwProductVersionMS;
        ls = info->dwProductVersionLS;
        return true;
    }

    std::shared_ptr<void> ShowBusy(WindowRef window) override {
        // The indicator lasts as long as the returned pointer; the void type keeps TaskbarProgress
        // out of the seam.
        return std::make_shared<TaskbarProgress>(reinterpret_cast<HWND>(window));
    }

  private:
    // Filled by DriverStoreLoad and read by the three driver-store calls; empty pointers until a
    // load succeeds.
    DriverStoreApi store_;
};

} // namespace

CPrinterDrivers::CPrinterDrivers() {
    // Fill is handed the enumeration as a call on a buffer and its size: level 8 of the local
    // machine's drivers for the current environment, so the records are DRIVER_INFO_8W.
    Fill([](BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
        return EnumPrinterDriversW(nullptr, nullptr, 8, buffer, size, needed, returned) != FALSE;
    });
}

CPrintJobs::CPrintJobs(HANDLE printer, DWORD firstJob, DWORD jobCount) {
    // The lambda captures the constructor's parameters by reference, so it may only be called
    // while the constructor runs.
    Fill([&](BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
        return EnumJobsW(printer, firstJob, jobCount, 2, buffer, size, needed, returned) != FALSE;
    });
}

// Reads the record's hardware id through the enumeration's Text and defers to the string overload.
bool IsSupportedSpoolerDriver(const DRIVER_INFO_8W& driver, const CPrinterDrivers& bounds) {
    return IsSupportedSpoolerDriver(bounds.Text(driver.pszHardwareID));
}

IDriverSystem& SystemDriverApi() {
    // A function-local static: one adapter for the process, built on first use with initialisation
    // the language makes thread-safe.
    static Win32DriverSystem system;
    return system;
}

} // namespace orva::common
