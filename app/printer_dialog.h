// The printer details dialog (dialog 210): one printer's device nodes as a
// property list (Summary, dialog 211) beside its Management page, in a tab
// control. It works on its own copy of the printer's entry, so later refreshes
// of the Printers page do not change what it shows.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/printer_mgmt_page.h"
#include "common/logger.h"
#include "devices/device_records.h"
#include "ui/dialog.h"
#include "ui/page_host.h"

namespace orva {

// The Summary rows of a printer: nine rows (Property, Value) for the USB node,
// then for each printer node and each of its queues, the last of each nine empty.
std::vector<std::pair<std::wstring, std::wstring>>
SummaryRows(const common::FULL_DEV_ENTRY& device);

class CPrinterSummaryPage : public ui::PageDialog {
  public:
    // device is held by reference: the dialog owns it and outlives the page.
    explicit CPrinterSummaryPage(const common::FULL_DEV_ENTRY& device);

  protected:
    bool OnInitDialog(HWND focus) override;

  private:
    const common::FULL_DEV_ENTRY& device_;
};

class CPrinterDialog : public ui::DialogImpl {
  public:
    CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger, int initialPage);
    // The same, with the Management page asking chooseFirmware for its image
    // file instead of showing the Open dialog (tests, make gui).
    CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger, int initialPage,
                   CPrinterMgmtPage::ChooseFile chooseFirmware);
    ~CPrinterDialog() override;

    const ui::PageHost& pages() const { return pageHost_; }
    const common::FULL_DEV_ENTRY& device() const { return device_; }

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    bool OnClose() override;
    bool OnSysCommand(UINT command, LPARAM lParam) override;
    void OnSize(UINT type, int width, int height) override;

  private:
    // Ends the dialog only when the pages agree.
    void TryClose();

    const common::FULL_DEV_ENTRY device_;
    common::LoggerPtr logger_;
    ui::PageHost pageHost_;
    CPrinterSummaryPage summaryPage_;
    std::unique_ptr<CPrinterMgmtPage> mgmtPage_;
    int initialPage_;
};

} // namespace orva
