// The removal transactions: printers (their jobs and queues in the spooler, then
// their device nodes) and the maker's whole driver. Each logs every step, goes on
// past a failing step and rolls nothing back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "devices/device_records.h"
#include "devices/device_tree.h"
#include "drivers/driver_catalog.h"
#include "drivers/driver_system.h"

namespace orva::common {

// Removes the entries' printers and device nodes; returns how many removed
// nodes ask for a reboot.
unsigned RemovePrinters(IDriverSystem& system, const std::vector<FULL_DEV_ENTRY>& entries,
                        const LoggerPtr& logger, WindowRef owner);

// Uninstalls one device node: 1 when it was removed and asks for a reboot, else 0.
unsigned RemoveDevtreeNode(IDriverSystem& system, const std::wstring& instanceId,
                           const std::wstring& displayText, const std::wstring& kind,
                           const LoggerPtr& logger, WindowRef owner);

// A Restart Manager session: which processes hold a set of files.
class RestartManagerSession {
  public:
    explicit RestartManagerSession(IDriverSystem& system);
    ~RestartManagerSession();
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;

    void RegisterFiles(const std::vector<std::wstring>& files);
    std::vector<uint32_t> GetList();

  private:
    IDriverSystem& system_;
    SysHandle handle_ = 0;
};

// The image name of the processes the driver removal may end to unlock files.
inline constexpr std::wstring_view kUnlockableProcess = L"WmiPrvSE.exe";

// The Drivers page's Delete Drivers: every printer of the maker, the driver's
// device objects, spooler drivers and packages, its INFs, and its cached files
// in the two driver folders, read afresh when it starts (nothing is removed
// when either cannot be named). refresh is called on every way out to reload
// the page's list (may be empty). False when it could not run to its end (the
// driver folders, the machine's printers or its driver files could not be
// read); every other failure is a row and the run goes on.
bool RemoveDrivers(IDriverSystem& system, IDeviceTree& tree, const LoggerPtr& logger,
                   WindowRef window, const std::function<void()>& refresh);

// The Drivers page's Install Driver after the file was chosen: installs the
// printer driver package of the INF with the device installer. True when the
// driver was installed.
bool InstallDriver(IDriverSystem& system, const std::wstring& infPath, const LoggerPtr& logger,
                   WindowRef window, const std::function<void()>& refresh);

} // namespace orva::common
