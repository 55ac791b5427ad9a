// The Management page (dialog 212) of the printer details dialog: the
// printer's firmware update from a file, with its progress on the page and on
// the taskbar button, and the printer's network configuration read ("R"),
// edited and written back ("W"). Every step is a row in the operational log.
//
// The update runs on the updater's own thread; the page only starts it,
// shows its progress and collects its outcome when the thread posts its end.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "comms/netcfg_form.h"
#include "devices/device_records.h"
#include "ui/label_fit.h"
#include "ui/page_host.h"
#include "ui/window_helpers.h"

struct ITaskbarList3;

namespace orva {

namespace common {
class FirmwareUpdater;
}

class CPrinterMgmtPage : public ui::PageDialog {
  public:
    // Asks the user for the firmware image: a path, or nothing when the user
    // cancels. The product shows the Open dialog; tests hand in their file.
    using ChooseFile = std::function<std::optional<std::wstring>(HWND owner)>;

    // Makes the taskbar list object (not yet initialised), or returns null.
    // The product asks COM for the shell's; tests hand in one that records.
    using MakeTaskbar = std::function<ITaskbarList3*()>;

    // entry is held by reference: the details dialog owns the copy and outlives the page.
    CPrinterMgmtPage(const common::FULL_DEV_ENTRY& entry, common::LoggerPtr logger);
    CPrinterMgmtPage(const common::FULL_DEV_ENTRY& entry, common::LoggerPtr logger,
                     ChooseFile chooseFile, MakeTaskbar makeTaskbar = nullptr);
    ~CPrinterMgmtPage() override;

    // False (after its warning box) while a firmware update runs.
    bool CanClose();

    // Whether an update runs now (until its end has been handled).
    bool IsUpdating() const;

  protected:
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnInitDialog(HWND focus) override;
    void OnDpiChanged(int dpi) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;

  private:
    void StartFirmwareUpdate(bool checkBootloader);
    void UpdateFinished();
    void ReadConfig();
    void WriteConfig();
    void ShowUpdateMenu();
    void ShowProgress();
    void ClearTaskbarProgress();
    common::NetworkConfigForm FormFromControls() const;
    void ShowForm(const common::NetworkConfigForm& form);
    // Called by the updater on its thread.
    static bool OnProgress(uint64_t value, void* context);

    const common::FULL_DEV_ENTRY& entry_;
    common::LoggerPtr logger_;
    ChooseFile chooseFile_;
    std::unique_ptr<common::FirmwareUpdater> updater_;
    std::string updaterError_; // why there is no updater
    ITaskbarList3* taskbar_ = nullptr;
    HWND taskbarWindow_ = nullptr;
    std::vector<uint8_t> image_; // read by the updater while it runs
    uint64_t imageSize_ = 0;
    // From the moment an update starts until its end notice has been handled.
    bool updating_ = false;
    // Where the focus went when "PBB Update" was disabled for the update.
    ui::MovedFocus updateFocus_;
    ui::LabelFitter labels_;
    // The last progress value the updater reported, and whether a message that
    // shows it is on its way to the window thread.
    std::atomic<uint64_t> latestProgress_{0};
    std::atomic<bool> progressPosted_{false};
};

} // namespace orva
