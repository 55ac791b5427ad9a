// The main window (dialog 200): a resizable dialog holding one tab control
// whose pages are Printers, Drivers, Settings and Logs, switched under the page
// activation protocol, and "Show Log Window" and "Save Support Bundle..." in
// its system menu.
#pragma once

#include <windows.h>

#include "app/bundle_saver.h"
#include "app/pages.h"
#include "common/logger.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/page_host.h"

namespace orva {

class CMainDialog : public ui::DialogImpl {
  public:
    // Takes over the logger reference; initialPage is selected when the dialog opens.
    CMainDialog(common::LoggerPtr logger, int initialPage);
    // The same, with the Printers page working on the given printers (make gui
    // shows a page of simulated printers).
    CMainDialog(common::LoggerPtr logger, int initialPage, CPrintersPage::System printers);
    ~CMainDialog() override;

    const ui::PageHost& pages() const { return pageHost_; }

    // "Save Support Bundle...": the tests replace the Save dialog and the parts.
    CBundleSaver& bundleSaver() { return bundleSaver_; }

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    bool OnClose() override;
    bool OnSysCommand(UINT command, LPARAM lParam) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnSize(UINT type, int width, int height) override;
    void OnDpiChanged(int dpi) override;

  private:
    common::LoggerPtr logger_;
    ui::ImageList tabImages_;
    ui::PageHost pageHost_;
    CSettingsPage settingsPage_;
    CLogsPage logsPage_;
    CPrintersPage printersPage_;
    CDriversPage driversPage_;
    int initialPage_;
    CBundleSaver bundleSaver_{logger_};
};

} // namespace orva
