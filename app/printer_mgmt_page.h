// The Management page (dialog 212) of the printer details dialog: the
// printer's firmware update from a file, with its progress on the page and on
// the taskbar button, and the printer's network configuration read ("R"),
// edited and written back ("W"). Every step is a row in the operational log.
//
// The update runs on the updater's own thread; the page only starts it,
// shows its progress and collects its outcome when the thread posts its end.
//
// A network printer is reached over TCP with the same conversations; a write
// that takes it away from the address it is reached at asks first, and the
// page then waits (on a thread of its own) until the printer answers at its
// new address, and talks to it there (the Printers page moves its record).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "comms/netcfg_form.h"
#include "comms/printer_endpoint.h"
#include "devices/device_records.h"
#include "devices/network_printers.h"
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
    // A network printer, reached at its address; its name is the lock key.
    CPrinterMgmtPage(const NetworkPrinter& printer, common::LoggerPtr logger,
                     ChooseFile chooseFile = nullptr, MakeTaskbar makeTaskbar = nullptr);
    ~CPrinterMgmtPage() override;

    // False (after its warning box) while a firmware update runs or a moved
    // printer is being looked for at its new address.
    bool CanClose();

    // The network printer as it is now (after a move, at its new address);
    // nothing for a USB printer.
    const std::optional<NetworkPrinter>& network() const { return network_; }
    // Whether the page waits for a moved printer to answer at its new address.
    bool IsFollowing() const { return following_; }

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
    // After a write that moved a network printer: the thread that waits for it
    // at newHost, and its end on the window thread.
    void StartFollowing(const std::wstring& newHost);
    void FollowFinished();
    void MakeUpdater(int model);
    void ShowUpdateMenu();
    void ShowProgress();
    void ClearTaskbarProgress();
    common::NetworkConfigForm FormFromControls() const;
    void ShowForm(const common::NetworkConfigForm& form);
    // Called by the updater on its thread.
    static bool OnProgress(uint64_t value, void* context);

    // Where the conversations go and the name the log rows give the printer.
    PrinterEndpoint endpoint_;
    std::wstring name_;
    std::optional<NetworkPrinter> network_;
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
    // The search for a moved printer: its thread, and what it found (set by
    // the thread before it posts its end).
    std::thread follow_;
    bool following_ = false;
    std::wstring followHost_;
    std::optional<NetworkPrinter> followed_;
    std::string followError_;
};

} // namespace orva
