// The GUI tests' dialog of controls, set up through the control helpers as a
// page would: a tile list of printers with tags, states and info tips, a split
// button with its menu, a progress bar, an IP address, a combo box, a number
// edit, a check box with a tooltip, and a group box whose caption is a check
// box that enables its contents. It also hears a wait notification (an event
// signalled on another thread), registered once its window exists.
// tests/gui/controls_test.cpp drives it; make gui shows it (tm7xx-gui-gallery).
#pragma once

#include <windows.h>

#include <atomic>

#include "tests/gui/controls_test_ids.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/notification.h"

namespace orva::test {

// The message the wait notification posts.
constexpr UINT kSignalledMessage = WM_APP + 20;

class ControlsDialog : public ui::DialogImpl {
public:
    // signal: an auto-reset event whose signals the dialog counts.
    explicit ControlsDialog(HANDLE signal);

    ui::ListView list() const { return ui::ListView(Item(IDC_T_LIST)); }
    const ui::ToolTip& toolTip() const { return toolTip_; }
    const ui::WaitNotification& notification() const { return notification_; }
    int signals() const { return signals_.load(); }
    int dropDowns() const { return dropDowns_; }
    // When set, the split button's menu is not shown (a test cannot close it).
    void SetShowMenu(bool show) { showMenu_ = show; }

protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;

private:
    HANDLE signal_;
    ui::ImageList large_, small_;
    ui::ToolTip toolTip_;
    ui::WaitNotification notification_;
    std::atomic<int> signals_{0};
    int dropDowns_ = 0;
    bool showMenu_ = true;
};

} // namespace orva::test
