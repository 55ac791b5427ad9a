// The printer details dialog (dialog 210): one printer's device nodes as a
// property list (Summary, dialog 211) beside its Management page, in a tab
// control. It works on its own copy of the printer's entry, so later refreshes
// of the Printers page do not change what it shows. A network printer has no
// device nodes: its Summary shows where it is reached instead.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/printer_mgmt_page.h"
#include "common/logger.h"
#include "devices/device_records.h"
#include "devices/network_printers.h"
#include "ui/dialog.h"
#include "ui/page_host.h"

namespace orva {

// The Summary rows of a printer: nine rows (Property, Value) for the USB node,
// then for each printer node and each of its queues, the last of each nine empty.
std::vector<std::pair<std::wstring, std::wstring>>
SummaryRows(const common::FULL_DEV_ENTRY& device);
// The Summary rows of a network printer: its name, then its model, address,
// port, endpoint and lock key, and an empty row.
std::vector<std::pair<std::wstring, std::wstring>> SummaryRows(const NetworkPrinter& printer);

class CPrinterSummaryPage : public ui::PageDialog {
  public:
    explicit CPrinterSummaryPage(std::vector<std::pair<std::wstring, std::wstring>> rows);

  protected:
    bool OnInitDialog(HWND focus) override;

  private:
    std::vector<std::pair<std::wstring, std::wstring>> rows_;
};

class CPrinterDialog : public ui::DialogImpl {
  public:
    CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger, int initialPage);
    // The same, with the Management page asking chooseFirmware for its image
    // file instead of showing the Open dialog (tests, make gui).
    CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger, int initialPage,
                   CPrinterMgmtPage::ChooseFile chooseFirmware);
    // A network printer's details; chooseFirmware as above (empty: the Open dialog).
    CPrinterDialog(const NetworkPrinter& printer, common::LoggerPtr logger, int initialPage,
                   CPrinterMgmtPage::ChooseFile chooseFirmware = nullptr);
    ~CPrinterDialog() override;

    const ui::PageHost& pages() const { return pageHost_; }
    const common::FULL_DEV_ENTRY& device() const { return device_; }
    // The network printer as it is when the dialog ends (it may have moved);
    // nothing for a USB printer.
    const std::optional<NetworkPrinter>& network() const { return mgmtPage_->network(); }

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
    std::wstring title_; // the printer's name
    common::LoggerPtr logger_;
    ui::PageHost pageHost_;
    CPrinterSummaryPage summaryPage_;
    std::unique_ptr<CPrinterMgmtPage> mgmtPage_;
    int initialPage_;
};

} // namespace orva
