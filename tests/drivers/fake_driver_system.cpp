/*
 * Stands in for the driver system in memory: each call appends a text record to `calls` and then
 * answers from public tables the test fills in (printers, services, device nodes, driver store
 * objects, processes, files) with success, a scripted error code, `false` or a throw. Handles are
 * integers from a counter, each mapped in `handles_` to a tagged string such as "svc:Spooler",
 * "prn:Shared" or "proc:100", so later calls recover the object a handle names by stripping the
 * tag. Open counters go up when an open succeeds and down on the matching close, so a test can
 * check that everything opened was closed. Successful deletes, uninstalls and terminations change
 * the tables, so a second run sees what the first one left.
 */
#include "tests/drivers/fake_driver_system.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"

namespace orva::test {

using namespace common;

// Returns the matches in call order; `rfind(prefix, 0) == 0` is a prefix test, so an empty prefix
// returns every call.
std::vector<std::wstring> FakeDriverSystem::CallsStartingWith(std::wstring_view prefix) const {
    std::vector<std::wstring> out;
    for (const std::wstring& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// The counter starts at 0x100 and goes up by one per handle, so handles stay distinct and never
// equal the 0 the openers return on failure.
SysHandle FakeDriverSystem::NewHandle(std::wstring what) {
    const SysHandle h = next_++;
    handles_[h] = std::move(what);
    return h;
}

namespace {
// Gives the text after the prefix, or an empty string when the text does not start with it;
// "svc:Spooler" with "svc:" gives "Spooler".
std::wstring After(const std::wstring& text, std::wstring_view prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::wstring();
}
} // namespace

// The call is recorded before the refusal check, so a refused open still shows in `calls`. The
// manager handle counts toward `openServiceHandles`, and `ScmClose` takes it off again.
SysHandle FakeDriverSystem::ScmOpenManager() {
    calls.push_back(L"OpenSCManager");
    if (refuseManager)
        return 0;
    ++openServiceHandles;
    return NewHandle(L"scm");
}

// The access mask is logged in hex, e.g. "OpenService Spooler 0x4". An unknown service, or a
// manager handle not tagged "scm", gives 0 with no handle counted.
SysHandle FakeDriverSystem::ScmOpenService(SysHandle manager, const std::wstring& name,
                                           uint32_t access) {
    calls.push_back(fmt::format(L"OpenService {} {:#x}", name, access));
    if (handles_[manager] != L"scm" || services.count(name) == 0)
        return 0;
    ++openServiceHandles;
    return NewHandle(L"svc:" + name);
}

// `at` throws std::out_of_range for a handle that is unknown or already closed. Every handle
// closed here lowers `openServiceHandles`, manager or service.
void FakeDriverSystem::ScmClose(SysHandle handle) {
    calls.push_back(L"CloseServiceHandle " + handles_.at(handle));
    handles_.erase(handle);
    --openServiceHandles;
}

// Each query takes one queued status into `status`; once the queue is empty the last status
// repeats. With afterStop {StopPending, Stopped} a stop followed by three queries yields
// StopPending, Stopped, Stopped. Queries are not recorded in `calls`.
bool FakeDriverSystem::ScmQueryStatus(SysHandle handle, ServiceStatus& status) {
    const std::wstring name = After(handles_.at(handle), L"svc:");
    Service& s = services.at(name);
    if (s.refuseQuery)
        return false;
    if (!s.queued.empty()) {
        s.status = s.queued.front();
        s.queued.pop_front();
    }
    status = s.status;
    return true;
}

// With no `afterStop` script the service is Stopped at once. With a script, the script is copied
// into the queue and the status handed back is still the old one until queries drain it.
bool FakeDriverSystem::ScmStop(SysHandle handle, ServiceStatus& status) {
    const std::wstring name = After(handles_.at(handle), L"svc:");
    calls.push_back(L"ControlService Stop " + name);
    Service& s = services.at(name);
    if (s.refuseControl)
        return false;
    if (s.afterStop.empty())
        s.status.currentState = svc::Stopped;
    else
        s.queued = s.afterStop;
    status = s.status;
    return true;
}

// The arguments are ignored and only their count is recorded. Scripting works as for stop, but no
// status is handed back.
bool FakeDriverSystem::ScmStart(SysHandle handle, uint32_t argc, const wchar_t**) {
    const std::wstring name = After(handles_.at(handle), L"svc:");
    calls.push_back(fmt::format(L"StartService {} {}", name, argc));
    Service& s = services.at(name);
    if (s.refuseStart)
        return false;
    if (s.afterStart.empty())
        s.status.currentState = svc::Running;
    else
        s.queued = s.afterStart;
    return true;
}

// Every dependent name must itself be in `services`, or `at` throws. Under the active-state
// filter, stopped dependents are skipped. Results are appended to `out` without clearing it, and
// each gets the display name "<name> display".
bool FakeDriverSystem::ScmEnumDependents(SysHandle handle, uint32_t stateFilter,
                                         std::vector<DependentService>& out) {
    const std::wstring name = After(handles_.at(handle), L"svc:");
    calls.push_back(L"EnumDependentServices " + name);
    Service& s = services.at(name);
    if (s.refuseEnum)
        return false;
    for (const std::wstring& d : s.dependents) {
        const Service& dep = services.at(d);
        if (stateFilter == svc::StateActive && dep.status.currentState == svc::Stopped)
            continue;
        out.push_back({d, d + L" display", dep.status});
    }
    return true;
}

// A name with no entry gives InvalidPrinterName. Only a successful open writes `printer` and
// counts a handle.
uint32_t FakeDriverSystem::SpoolOpenPrinter(const std::wstring& name, SysHandle& printer) {
    calls.push_back(L"OpenPrinter " + name);
    auto it = printers.find(name);
    if (it == printers.end())
        return winerror::InvalidPrinterName;
    if (it->second.openError)
        return it->second.openError;
    ++openPrinterHandles;
    printer = NewHandle(L"prn:" + name);
    return 0;
}

// `first` and `count` are only recorded, e.g. "EnumJobs Shared 0 0xffffffff"; the printer's full
// job list is returned every time.
std::vector<PrintJob> FakeDriverSystem::SpoolEnumJobs(SysHandle printer, uint32_t first,
                                                      uint32_t count) {
    const std::wstring name = After(handles_.at(printer), L"prn:");
    calls.push_back(fmt::format(L"EnumJobs {} {} {:#x}", name, first, count));
    return printers.at(name).jobs;
}

// A job in `failJobs` stays and gives AccessDenied. An id with no job still returns 0.
uint32_t FakeDriverSystem::SpoolDeleteJob(SysHandle printer, uint32_t jobId) {
    const std::wstring name = After(handles_.at(printer), L"prn:");
    calls.push_back(fmt::format(L"DeleteJob {} {}", name, jobId));
    Printer& p = printers.at(name);
    if (p.failJobs.count(jobId))
        return winerror::AccessDenied;
    std::erase_if(p.jobs, [&](const PrintJob& j) { return j.jobId == jobId; });
    return 0;
}

// With `deleteError` set the printer is left untouched.
uint32_t FakeDriverSystem::SpoolDeletePrinter(SysHandle printer) {
    const std::wstring name = After(handles_.at(printer), L"prn:");
    calls.push_back(L"DeletePrinter " + name);
    if (const uint32_t error = printers.at(name).deleteError)
        return error;
    // The printer goes when its last handle closes; a later open no longer finds it.
    printers.at(name).openError = winerror::InvalidPrinterName;
    return 0;
}

// Only a printer marked by DeletePrinter (or scripted with openError InvalidPrinterName) is erased
// here, so a second run's OpenPrinter finds nothing.
void FakeDriverSystem::SpoolClosePrinter(SysHandle printer) {
    const std::wstring name = After(handles_.at(printer), L"prn:");
    calls.push_back(L"ClosePrinter " + name);
    if (printers.count(name) && printers.at(name).openError == winerror::InvalidPrinterName)
        printers.erase(name);
    handles_.erase(printer);
    --openPrinterHandles;
}

// Returns a copy; later deletes do not change a list a caller already holds.
std::vector<SpoolerDriver> FakeDriverSystem::SpoolEnumDrivers() {
    calls.push_back(L"EnumPrinterDrivers");
    return spoolerDrivers;
}

// A scripted error leaves the driver in the list. A name with no driver still returns 0.
uint32_t FakeDriverSystem::SpoolDeleteDriver(const std::wstring& name) {
    calls.push_back(L"DeletePrinterDriver " + name);
    if (auto it = driverDeleteErrors.find(name); it != driverDeleteErrors.end())
        return it->second;
    std::erase_if(spoolerDrivers, [&](const SpoolerDriver& d) { return d.name == name; });
    return 0;
}

// `packageCallError` wins over per-path errors. Paths are matched exactly, so a different letter
// case misses the table. No state changes either way.
uint32_t FakeDriverSystem::SpoolDeleteDriverPackage(const std::wstring& infPath) {
    calls.push_back(L"DeletePrinterDriverPackage " + infPath);
    if (packageCallError)
        return packageCallError;
    if (auto it = packageDeleteErrors.find(infPath); it != packageDeleteErrors.end())
        return it->second;
    return 0;
}

// A nonzero scripted error is thrown as Win32Exception rather than returned.
std::wstring FakeDriverSystem::SpoolDriverDirectory() {
    calls.push_back(L"GetPrinterDriverDirectory");
    if (spoolDirectoryError)
        throw Win32Exception(spoolDirectoryError);
    return spoolDirectory;
}

// A missing node gives NoSuchDevinst, so a second uninstall of the same id fails that way. A node
// with `error` stays, and `reboot` is written only on success. The owner window is ignored.
uint32_t FakeDriverSystem::UninstallDevice(const std::wstring& id, WindowRef, bool& reboot) {
    calls.push_back(L"UninstallDevice " + id);
    auto it = nodes.find(id);
    if (it == nodes.end())
        return winerror::NoSuchDevinst;
    if (it->second.error)
        return it->second.error;
    reboot = it->second.reboot;
    nodes.erase(it);
    return 0;
}

// Paths are matched exactly; an unknown path gives false and leaves `classGuid` unchanged.
bool FakeDriverSystem::GetInfClass(const std::wstring& infPath, GUID& classGuid) {
    calls.push_back(L"GetInfClass " + infPath);
    auto it = infClasses.find(infPath);
    if (it == infClasses.end())
        return false;
    classGuid = it->second;
    return true;
}

// `reboot` is written even when the scripted error is nonzero.
uint32_t FakeDriverSystem::DiInstall(const std::wstring& infPath, bool& reboot) {
    calls.push_back(L"InstallDriver " + infPath);
    reboot = installReboot;
    return installError;
}

// Stores the UTF-16 code units plus one zero unit: a 5-unit string becomes 12 bytes, the last two
// zero.
void FakeDriverSystem::SetStoreString(StoreObject& o, const DevPropKey& key,
                                      const std::wstring& text) {
    const std::u16string u = ToUtf16(text);
    std::vector<uint8_t> bytes((u.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), u.data(), u.size() * 2);
    SetStoreBytes(o, key, std::move(bytes));
}

// The key is the text of fmtid plus pid, the same key DriverStoreGetProperty builds; an existing
// value is replaced.
void FakeDriverSystem::SetStoreBytes(StoreObject& o, const DevPropKey& key,
                                     std::vector<uint8_t> bytes) {
    o.props[{GuidText(key.fmtid), key.pid}] = std::move(bytes);
}

uint32_t FakeDriverSystem::DriverStoreLoad() {
    calls.push_back(L"DriverStoreLoad");
    return storeLoadError;
}

// On a scripted error nothing is appended. Otherwise objects are appended in `storeObjects` order
// without clearing `out`.
uint32_t FakeDriverSystem::DriverStoreEnumObjects(uint32_t type,
                                                  std::vector<DriverStoreObject>& out) {
    calls.push_back(fmt::format(L"DriverStoreEnumObjects {}", type));
    if (storeEnumObjectsError)
        return storeEnumObjectsError;
    for (const StoreObject& o : storeObjects)
        if (o.type == type)
            out.push_back({o.type, o.name});
    return 0;
}

// Lists the names of type-2 (package) objects, in table order.
uint32_t FakeDriverSystem::DriverStoreEnumPackages(std::vector<std::wstring>& out) {
    calls.push_back(L"DriverStoreEnum");
    if (storeEnumPackagesError)
        return storeEnumPackagesError;
    for (const StoreObject& o : storeObjects)
        if (o.type == 2)
            out.push_back(o.name);
    return 0;
}

// Not recorded in `calls`. The first object matching both type and name answers. A null or short
// buffer gets InsufficientBuffer with `required` set, so a caller can probe with size 0, learn
// e.g. 12, and ask again. A missing key gives NotFound, and no matching object gives
// InvalidParameter.
uint32_t FakeDriverSystem::DriverStoreGetProperty(uint32_t type, const std::wstring& name,
                                                  const DevPropKey& key, uint8_t* buffer,
                                                  uint32_t size, uint32_t& required) {
    for (const StoreObject& o : storeObjects) {
        if (o.type != type || o.name != name)
            continue;
        auto it = o.props.find({GuidText(key.fmtid), key.pid});
        if (it == o.props.end())
            return winerror::NotFound;
        required = static_cast<uint32_t>(it->second.size());
        if (buffer == nullptr || size < required)
            return winerror::InsufficientBuffer;
        std::memcpy(buffer, it->second.data(), required);
        return 0;
    }
    return winerror::InvalidParameter;
}

// The command is recorded before the check. The first entry whose text appears anywhere in the
// command line throws Exception with code 1 and its message.
void FakeDriverSystem::ExecCommand(const std::wstring& commandLine) {
    calls.push_back(L"RunCommand " + commandLine);
    for (const auto& [part, message] : failingCommands)
        if (commandLine.find(part) != std::wstring::npos)
            throw Exception(1, message);
}

// With `rmFails` the session is 0 and is not counted, so RmGetList on it returns nothing.
SysHandle FakeDriverSystem::RmStartSession() {
    calls.push_back(L"RmStartSession");
    if (rmFails)
        return 0;
    ++openSessions;
    return NewHandle(L"rm");
}

// The session is ignored; each call replaces the registered files.
void FakeDriverSystem::RmRegisterFiles(SysHandle, const std::vector<std::wstring>& f) {
    calls.push_back(fmt::format(L"RmRegisterFiles {}", f.size()));
    rmFiles_ = f;
}

// A process is listed once if it holds any registered file (the break stops at the first match),
// in ascending pid order. A terminated process has no files left, so it drops out.
std::vector<uint32_t> FakeDriverSystem::RmGetList(SysHandle session) {
    calls.push_back(L"RmGetList");
    std::vector<uint32_t> out;
    if (session == 0)
        return out;
    for (const auto& [pid, p] : processes)
        for (const std::wstring& f : p.files)
            if (std::find(rmFiles_.begin(), rmFiles_.end(), f) != rmFiles_.end()) {
                out.push_back(pid);
                break;
            }
    return out;
}

void FakeDriverSystem::RmEndSession(SysHandle session) {
    calls.push_back(L"RmEndSession");
    handles_.erase(session);
    --openSessions;
}

// An unknown pid or `canOpen == false` gives 0 with nothing counted.
SysHandle FakeDriverSystem::ProcOpen(uint32_t pid) {
    calls.push_back(fmt::format(L"OpenProcess {}", pid));
    auto it = processes.find(pid);
    if (it == processes.end() || !it->second.canOpen)
        return 0;
    ++openProcessHandles;
    return NewHandle(fmt::format(L"proc:{}", pid));
}

// The pid is parsed back from the "proc:" tag; not recorded in `calls`.
bool FakeDriverSystem::ProcImageName(SysHandle process, std::wstring& path) {
    path = processes.at(std::stoul(After(handles_.at(process), L"proc:"))).image;
    return true;
}

// Clearing the files makes the process stop blocking FileDelete and stop showing in RmGetList.
bool FakeDriverSystem::ProcTerminate(SysHandle process, uint32_t exitCode) {
    const uint32_t pid = std::stoul(After(handles_.at(process), L"proc:"));
    calls.push_back(fmt::format(L"TerminateProcess {} {}", pid, exitCode));
    processes.at(pid).terminated = true;
    processes.at(pid).files.clear();
    return true;
}

// Not recorded in `calls`.
void FakeDriverSystem::ProcClose(SysHandle handle) {
    handles_.erase(handle);
    --openProcessHandles;
}

// Not recorded. A scripted check error is returned with `exists` left unchanged.
uint32_t FakeDriverSystem::FileExists(const std::wstring& path, bool& exists) {
    if (auto it = fileCheckErrors.find(path); it != fileCheckErrors.end())
        return it->second;
    exists = files.count(path) != 0;
    return 0;
}

// Checks run in order: scripted error, then any process holding the path, then presence. A path
// not in `files` gives FileNotFound.
uint32_t FakeDriverSystem::FileDelete(const std::wstring& path) {
    calls.push_back(L"DeleteFile " + path);
    if (auto it = fileDeleteErrors.find(path); it != fileDeleteErrors.end())
        return it->second;
    // A file a live process holds cannot go.
    for (const auto& [pid, p] : processes)
        if (std::find(p.files.begin(), p.files.end(), path) != p.files.end())
            return 32; // ERROR_SHARING_VIOLATION
    if (files.erase(path) == 0)
        return winerror::FileNotFound;
    return 0;
}

// Not recorded; an unknown path gives false with both outputs unchanged.
bool FakeDriverSystem::ProductVersion(const std::wstring& path, uint32_t& ms, uint32_t& ls) {
    auto it = productVersions.find(path);
    if (it == productVersions.end())
        return false;
    ms = it->second.first;
    ls = it->second.second;
    return true;
}

// `busyShown` counts calls, and `busyActive` stays raised until the last copy of the returned
// pointer goes, when the deleter runs even though the pointer is null. The deleter uses `this`, so
// the fake must outlive every copy.
std::shared_ptr<void> FakeDriverSystem::ShowBusy(WindowRef) {
    ++busyShown;
    ++busyActive;
    return std::shared_ptr<void>(nullptr, [this](void*) { --busyActive; });
}

} // namespace orva::test
