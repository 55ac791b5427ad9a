// The Drivers page (dialog 202): what of the maker's printer driver is on this
// computer, as property rows (drivers/driver_info.h), and the three commands
// that refresh the list, install a driver from an INF file and delete every
// one of the maker's drivers. Each command runs on the page's thread and
// refreshes the list at its end.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/logger.h"
#include "devices/device_tree.h"
#include "drivers/driver_catalog.h"
#include "drivers/driver_system.h"
#include "ui/page_host.h"

namespace orva {

class CDriversPage : public ui::PageDialog {
  public:
    // Where the page reads and changes the drivers. The device tree is opened
    // only when the drivers are deleted; the INF chooser is the Open dialog
    // (nothing when the user cancels). Tests replace them.
    struct System {
        common::IDriverSystem* drivers = nullptr;
        std::function<std::unique_ptr<common::IDeviceTree>()> openDeviceTree;
        std::function<std::optional<std::wstring>(HWND owner)> chooseInf;
    };

    // The machine's spooler, driver store and device tree, and the Open dialog.
    explicit CDriversPage(common::LoggerPtr logger);
    CDriversPage(common::LoggerPtr logger, System system);

    // Fills the list afresh.
    void Refresh();

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;

  private:
    void InstallDriver();
    void DeleteDrivers();
    // The two driver folders; on failure only the system folder is kept.
    void ReadFolders(bool logFailure);

    common::LoggerPtr logger_;
    System system_;
    common::DriverFolders folders_;
};

} // namespace orva
