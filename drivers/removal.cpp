/*
 * Removes printers and a printer driver through the IDriverSystem calls, logging each step as a
 * row. RemovePrinters first clears each queue's jobs and printer in the spooler by name. It then
 * uninstalls the queue, printer and device nodes in the device tree through RemoveDevtreeNode,
 * summing the nodes that ask for a reboot. RunDriverRemoval reuses it, then deletes spooler
 * drivers, spooler driver packages and driver-store INFs, stops the spooler, ends processes that a
 * RestartManagerSession reports as holding the driver files and whose image matches
 * kUnlockableProcess, deletes those files and starts the spooler again. RemoveDrivers and
 * InstallDriver wrap their runs in a busy indicator and call the caller's refresh afterwards.
 */
#include "drivers/removal.h"

#include <cwctype>
#include <set>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "drivers/service.h"

namespace orva::common {

namespace {
// Spells a flag for the log rows, such as the reboot flag reported by an uninstall or an install.
const wchar_t* TrueFalse(bool value) {
    return value ? L"true" : L"false";
}

// Widens what() through WidenBytes so that exception text can be appended to the wide log rows.
std::wstring ExceptionText(const std::exception& e) {
    return WidenBytes(e.what());
}

// Closes a spooler printer handle on every way out.
class PrinterHandle {
  public:
    // Only built after SpoolOpenPrinter succeeded, so the destructor always closes an opened
    // handle; copying is deleted so the handle is closed once.
    PrinterHandle(IDriverSystem& system, SysHandle handle) : system_(system), handle_(handle) {}
    ~PrinterHandle() { system_.SpoolClosePrinter(handle_); }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    SysHandle get() const { return handle_; }

  private:
    IDriverSystem& system_;
    SysHandle handle_;
};

// Unlike PrinterHandle, it also holds the zero that a failed ProcOpen gives and skips the close
// for it, so a caller may wrap the result before testing it.
class ProcessHandle {
  public:
    ProcessHandle(IDriverSystem& system, SysHandle handle) : system_(system), handle_(handle) {}
    ~ProcessHandle() {
        if (handle_ != 0)
            system_.ProcClose(handle_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    SysHandle get() const { return handle_; }

  private:
    IDriverSystem& system_;
    SysHandle handle_;
};

void RemoveQueuePrinter(IDriverSystem& system, const std::wstring& name, ILogger& log) {
    SysHandle raw = 0;
    // A non-zero result is an error code; raw is wrapped only after the open succeeded.
    if (const uint32_t error = system.SpoolOpenPrinter(name, raw)) {
        // A printer the spooler no longer knows is already gone.
        if (error != winerror::InvalidPrinterName)
            log.Log(LogLevel::Warning, fmt::format(L"Failed to open '{}' in Spooler. {}", name,
                                                   FormatSystemError(error)));
        // Nothing more is tried for a printer that could not be opened: its jobs and the printer
        // itself stay.
        return;
    }
    PrinterHandle printer(system, raw);
    log.Log(LogLevel::Info, fmt::format(L"Opened '{}' in Spooler", name));
    // Jobs are deleted one by one before the printer; a failing job is a warning row and neither
    // stops the loop nor keeps the printer delete from being tried.
    for (const PrintJob& job : system.SpoolEnumJobs(printer.get(), 0, 0xFFFFFFFF)) {
        if (const uint32_t error = system.SpoolDeleteJob(printer.get(), job.jobId))
            log.Log(LogLevel::Warning,
                    fmt::format(L" * Failed to delete job #{} ({}) in Spooler. {}", job.jobId,
                                job.document, FormatSystemError(error)));
        else
            log.Log(LogLevel::Success,
                    fmt::format(L" * Deleted job #{} ({}) in Spooler", job.jobId, job.document));
    }
    if (const uint32_t error = system.SpoolDeletePrinter(printer.get()))
        log.Log(LogLevel::Warning, fmt::format(L"Failed to delete {} printer in Spooler. {}", name,
                                               FormatSystemError(error)));
    else
        log.Log(LogLevel::Success, fmt::format(L"Printer '{}' deleted in Spooler", name));
}

// The first occurrence of the name, without regard to case, ends the path.
bool EndsWithImageName(std::wstring_view path, std::wstring_view name) {
    auto lower = [](std::wstring_view s) {
        std::wstring out(s);
        for (wchar_t& c : out)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        return out;
    };
    const size_t at = lower(path).find(lower(name));
    // Example: for a path ending in "\WmiPrvSE.exe" and the name "wmiprvse.exe", the match starts
    // at path.size() minus name.size(), so the result is true; with ".bak" after it, more
    // characters follow the match and the result is false.
    return at != std::wstring::npos && at + name.size() == path.size();
}

// Folds the spooler INF paths so that the set in RunDriverRemoval keeps one entry for paths that
// differ only in case.
std::wstring LowerCase(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}
} // namespace

unsigned RemoveDevtreeNode(IDriverSystem& system, const std::wstring& instanceId,
                           const std::wstring& displayText, const std::wstring& kind,
                           const LoggerPtr& logger, WindowRef owner) {
    // A node without an instance id is skipped without a row and counts as no reboot.
    if (instanceId.empty())
        return 0;
    bool reboot = false;
    const uint32_t error = system.UninstallDevice(instanceId, owner, reboot);
    // A node that is already gone is not an error and gets no row.
    if (error == winerror::NoSuchDevinst)
        return 0;
    if (error == 0) {
        logger->Log(LogLevel::Success,
                    fmt::format(L"  * Deleted '{}' {} in devtree. Reboot needed: {}", displayText,
                                kind, TrueFalse(reboot)));
        // Example: a removed node that reports reboot=true adds 1 to the caller's sum; a failed
        // removal never adds anything.
        return reboot ? 1 : 0;
    }
    logger->Log(LogLevel::Error, fmt::format(L"  * Failed to delete '{}' {} in devtree. {}",
                                             displayText, kind, FormatSystemError(error)));
    return 0;
}

unsigned RemovePrinters(IDriverSystem& system, const std::vector<FULL_DEV_ENTRY>& entries,
                        const LoggerPtr& logger, WindowRef owner) {
    // The set drops a queue name shared by several entries or printers, so each spooler printer is
    // opened and deleted once, in sorted name order.
    std::set<std::wstring> names;
    for (const FULL_DEV_ENTRY& entry : entries)
        for (const PRN_ENTRY& printer : entry.printers)
            for (const PQ_DEV_INFO& queue : printer.queues)
                names.insert(queue.name);
    logger->Log(LogLevel::Info,
                fmt::format(L"=== NEW DELETE TRANSACTION FOR {} PRINTERS / {} QUEUES ===",
                            entries.size(), names.size()));
    for (const std::wstring& name : names)
        RemoveQueuePrinter(system, name, *logger);
    logger->Log(LogLevel::Info, L"Spooler tasks done.");

    unsigned reboots = 0;
    for (const FULL_DEV_ENTRY& entry : entries) {
        logger->Log(LogLevel::Info, fmt::format(L"Processing device {}", entry.instanceId));
        logger->Log(LogLevel::Info, L"  Removing print queues in devtree");
        // Within each entry, queue nodes go first, then printer nodes, then the entry's own device
        // node; a failure is a row and the next node is still tried. Example: two queues that each
        // ask for a reboot and a device that does not add 2.
        for (const PRN_ENTRY& printer : entry.printers)
            for (const PQ_DEV_INFO& queue : printer.queues)
                reboots += RemoveDevtreeNode(system, queue.instanceId, queue.name, L"queue", logger,
                                             owner);
        logger->Log(LogLevel::Info, L"  Removing printers in devtree");
        for (const PRN_ENTRY& printer : entry.printers)
            reboots += RemoveDevtreeNode(system, printer.printer.instanceId, printer.printer.name,
                                         L"printer", logger, owner);
        // The device's instance id is also its display text in the row.
        reboots +=
            RemoveDevtreeNode(system, entry.instanceId, entry.instanceId, L"device", logger, owner);
    }
    logger->Log(LogLevel::Info, L"Device configuration tasks done.");
    return reboots;
}

// A zero handle from RmStartSession is kept as it is, and the destructor then skips RmEndSession.
RestartManagerSession::RestartManagerSession(IDriverSystem& system)
    : system_(system), handle_(system.RmStartSession()) {}

RestartManagerSession::~RestartManagerSession() {
    if (handle_ != 0)
        system_.RmEndSession(handle_);
}

// With no files nothing is registered, and GetList then asks a session that holds no files.
void RestartManagerSession::RegisterFiles(const std::vector<std::wstring>& files) {
    if (!files.empty())
        system_.RmRegisterFiles(handle_, files);
}

// Returns the process ids the session reports for the registered files; RunDriverRemoval calls it
// once, after RegisterFiles.
std::vector<uint32_t> RestartManagerSession::GetList() {
    return system_.RmGetList(handle_);
}

namespace {
// The removal from the first step to the last; false when it stopped early.
bool RunDriverRemoval(IDriverSystem& system, IDeviceTree& tree, const LoggerPtr& logger,
                      WindowRef window) {
    ILogger& log = *logger;

    // The folders are read now, not when the page was made: the spooler may
    // have stopped since. A folder that cannot be named would make the file
    // steps test and delete names in the current folder, so nothing is done.
    DriverFolders folders;
    try {
        folders = GetDriverFolders(system);
    } catch (const std::exception& e) {
        // Each early stop shows the log before its error row, as the normal path does after
        // enumeration.
        log.Show();
        log.Log(LogLevel::Error,
                L"The driver folders cannot be read, nothing was removed: " + ExceptionText(e));
        return false;
    }

    // Only the entries are kept and the container keys are dropped; an enumeration failure stops
    // the run before anything is removed.
    std::vector<FULL_DEV_ENTRY> entries;
    try {
        for (auto& [container, entry] : Printers::GetAllDevices(tree, false))
            entries.push_back(entry);
    } catch (const std::exception& e) {
        log.Show();
        log.Log(LogLevel::Error,
                L"Device enumeration failed, nothing was removed: " + ExceptionText(e));
        return false;
    }
    log.Show();

    // Printers and device nodes go first; the reboot count only goes into the log and is not
    // returned.
    const unsigned reboots = RemovePrinters(system, entries, logger, window);
    log.Log(LogLevel::Info,
            fmt::format(L"Spooler/Setup-backed removal done. Reboot is needed by {} "
                        L"removed instances.",
                        reboots));

    // Collects the INF paths of driver-store devices here and the names of driver-store packages
    // below; the set keeps each name once.
    std::set<std::wstring> infNames;
    try {
        const std::vector<DRVSTORE_DEVICE> devices = GetDriverStoreDevices(system);
        for (const DRVSTORE_DEVICE& d : devices)
            infNames.insert(d.infPath);
        log.Log(LogLevel::Info,
                fmt::format(L"Removing {} devices via Driver Store", devices.size()));
        // Each device removal has its own try, so a failing device is a row and the next one is
        // still tried. A failed fetch skips every device removal, but the run goes on.
        for (const DRVSTORE_DEVICE& d : devices) {
            try {
                PnpUtilRemoveDevice(system, d.instanceId, true);
                log.Log(LogLevel::Success, fmt::format(L"  * Removed {} ({}) via Driver Store",
                                                       d.matchingDeviceId, d.instanceId));
            } catch (const std::exception& e) {
                log.Log(LogLevel::Error, fmt::format(L"  * Remove {} via Driver Store failed: {}",
                                                     d.matchingDeviceId, ExceptionText(e)));
            }
        }
    } catch (const std::exception& e) {
        log.Log(LogLevel::Error, L"Driver store devices fetch failed: " + ExceptionText(e));
    }

    std::vector<std::wstring> driverNames;
    std::set<std::wstring> infPaths;
    // Only drivers that IsSupportedSpoolerDriver accepts are deleted. Their INF paths are
    // lower-cased, so "C:\X\A.INF" and "c:\x\a.inf" give one package delete.
    for (const SpoolerDriver& d : system.SpoolEnumDrivers()) {
        if (!IsSupportedSpoolerDriver(d))
            continue;
        driverNames.push_back(d.name);
        infPaths.insert(LowerCase(d.infPath));
    }

    try {
        for (const DRVSTORE_PACKAGE& p : GetDriverStorePackages(system))
            infNames.insert(p.infName);
    } catch (const std::exception& e) {
        log.Log(LogLevel::Error, L"Driver store packages fetch failed: " + ExceptionText(e));
    }

    log.Log(LogLevel::Info,
            fmt::format(L"=== NEW DELETE TRANSACTION FOR {} SPOOLER DRIVERS / {} INFs ===",
                        driverNames.size(), infNames.size()));

    log.Log(LogLevel::Info, L"Deleting Drivers via Spooler");
    // Spooler drivers are deleted before their packages, and both before pnputil removes the INFs.
    for (const std::wstring& name : driverNames) {
        if (const uint32_t error = system.SpoolDeleteDriver(name))
            log.Log(LogLevel::Error, fmt::format(L"  * Remove Spooler Driver '{}' failed: {}", name,
                                                 FormatSystemError(error)));
        else
            log.Log(LogLevel::Success, fmt::format(L"  * Removed Spooler Driver: {}", name));
    }

    log.Log(LogLevel::Info, L"Deleting Driver Packages via Spooler");
    for (const std::wstring& path : infPaths) {
        if (const uint32_t error = system.SpoolDeleteDriverPackage(path))
            log.Log(LogLevel::Error,
                    fmt::format(L"  * Remove Spooler Driver Package '{}' failed: {}", path,
                                FormatSystemError(error)));
        else
            log.Log(LogLevel::Success,
                    fmt::format(L"  * Removed Spooler Driver Package: {}", path));
    }

    log.Log(LogLevel::Info, fmt::format(L"Removing {} driver INFs via pnputil", infNames.size()));
    for (const std::wstring& inf : infNames) {
        try {
            PnpUtilDeleteDriver(system, inf, true);
            log.Log(LogLevel::Success, fmt::format(L"  * Removed {}", inf));
        } catch (const std::exception& e) {
            log.Log(LogLevel::Error,
                    fmt::format(L"  * Remove {} failed: {}", inf, ExceptionText(e)));
        }
    }

    std::vector<std::wstring> files;
    // Probes the spooler cache folder and then the system folder for every name in DriverFileNames
    // while the spooler still runs; only files that exist are kept for the lock check and
    // deletion.
    for (const std::wstring* folder : {&folders.spoolerCacheFolder, &folders.systemFolder}) {
        for (std::wstring_view name : DriverFileNames) {
            const std::wstring path = JoinPath(*folder, name);
            bool exists = false;
            if (const uint32_t error = system.FileExists(path, exists)) {
                log.Log(LogLevel::Error, fmt::format(L"Cannot tell whether {} exists, the driver "
                                                     L"files stay: {}",
                                                     path, FormatSystemError(error)));
                // An unanswered probe ends the run here. Printers, spooler drivers and INFs are
                // already removed, but the spooler has not been stopped and no file is deleted.
                return false;
            }
            if (exists)
                files.push_back(path);
        }
    }

    log.Log(LogLevel::Info, L"Stopping Spooler to release cached files");
    try {
        // A stop failure is only logged; the lock check and the deletes still run.
        CService spooler(system, L"Spooler", svc::AllAccess);
        spooler.Stop(true);
    } catch (const std::exception& e) {
        log.Log(LogLevel::Error, L"Spooler stop failed: " + ExceptionText(e));
    }

    log.Log(
        LogLevel::Info,
        fmt::format(L"Initiating Restart Manager to check file locks for {} files", files.size()));
    RestartManagerSession session(system);
    session.RegisterFiles(files);
    for (const uint32_t pid : session.GetList()) {
        // A failed ProcOpen yields zero and its pid is skipped.
        ProcessHandle process(system, system.ProcOpen(pid));
        if (process.get() == 0)
            continue;
        std::wstring image;
        if (!system.ProcImageName(process.get(), image))
            continue;
        // Only processes whose image path ends in kUnlockableProcess are terminated, with exit
        // code 0; other holders keep running and their files may fail to delete below.
        if (EndsWithImageName(image, kUnlockableProcess)) {
            log.Log(LogLevel::Info,
                    fmt::format(L"  * Terminating {} to unlock driver files", image));
            system.ProcTerminate(process.get(), 0);
        }
    }

    for (const std::wstring& path : files) {
        const uint32_t error = system.FileDelete(path);
        // A missing file or path already gives the wanted result, so it is logged as deleted; any
        // other error is logged with its raw number.
        if (error == 0 || error == winerror::FileNotFound || error == winerror::PathNotFound)
            log.Log(LogLevel::Info, fmt::format(L"  * Deleted: {}", path));
        else
            log.Log(LogLevel::Error,
                    fmt::format(L"  * File delete failed: {}. Error {}", path, error));
    }

    log.Log(LogLevel::Info, L"Restoring (restarting) Spooler");
    try {
        // A fresh CService is opened because the one used for the stop ended with its try block;
        // the start is tried even when the stop failed.
        CService spooler(system, L"Spooler", svc::AllAccess);
        spooler.Start();
    } catch (const std::exception& e) {
        log.Log(LogLevel::Error, L"Spooler start failed: " + ExceptionText(e));
    }

    log.Log(LogLevel::Info, L"All tasks done. Reloading driver info.");
    // True once every step was tried, however many rows failed.
    return true;
}
} // namespace

bool RemoveDrivers(IDriverSystem& system, IDeviceTree& tree, const LoggerPtr& logger,
                   WindowRef window, const std::function<void()>& refresh) {
    // The busy handle lives until the function returns, so it covers both the removal and the
    // refresh.
    const std::shared_ptr<void> busy = system.ShowBusy(window);
    // Whatever was removed before a stop is gone: the list is read again on
    // every way out.
    const bool completed = RunDriverRemoval(system, tree, logger, window);
    if (refresh)
        refresh();
    return completed;
}

bool InstallDriver(IDriverSystem& system, const std::wstring& infPath, const LoggerPtr& logger,
                   WindowRef window, const std::function<void()>& refresh) {
    GUID cls{};
    // A failed class read leaves cls value-initialized rather than holding anything the call wrote
    // before it failed.
    if (!system.GetInfClass(infPath, cls))
        cls = GUID{};
    // A non-printer INF is refused before the busy indicator or the log is shown, and refresh is
    // not called.
    if (!SameGuid(cls, devclass::Printer)) {
        logger->Log(LogLevel::Warning,
                    fmt::format(L"Inf file is not a printer driver: {}", infPath));
        return false;
    }
    const std::shared_ptr<void> busy = system.ShowBusy(window);
    logger->Show();
    logger->Log(LogLevel::Info, fmt::format(L"Installing driver from {}", infPath));
    bool installed = false;
    try {
        bool reboot = false;
        // The error code is thrown as Win32Exception so it reaches the same error row as any other
        // exception from the install.
        if (const uint32_t error = system.DiInstall(infPath, reboot))
            throw Win32Exception(error);
        logger->Log(LogLevel::Success,
                    fmt::format(L"Driver installed. Reboot needed: {}", TrueFalse(reboot)));
        installed = true;
    } catch (const std::exception& e) {
        logger->Log(LogLevel::Error, L"Driver install failed: " + ExceptionText(e));
    }
    // The refresh runs after success and after failure alike.
    if (refresh)
        refresh();
    return installed;
}

} // namespace orva::common
