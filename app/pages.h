// The pages of the main dialog. The Printers page is still only a note: its
// dialog (201) with its caption, which is its tab's text, and a line that says
// what the page is for; it consents to being left. The Drivers, Settings and
// Logs pages have headers of their own.
#pragma once

#include <utility>

#include "app/drivers_page.h"
#include "app/logs_page.h"
#include "app/settings_page.h"
#include "common/logger.h"
#include "res/resource.h"
#include "ui/page_host.h"

namespace orva {

// A page whose only control is its note, which follows the page's width.
class NotePage : public ui::PageDialog {
public:
    using PageDialog::PageDialog;

protected:
    bool OnInitDialog(HWND) override {
        static const ui::ResizeEntry map[] = {{IDC_PAGE_NOTE, ui::SizeX}};
        InitResizing(map);
        return false; // the main dialog keeps the focus
    }
};

class CPrintersPage : public NotePage {
public:
    explicit CPrintersPage(common::LoggerPtr logger)
        : NotePage(IDD_PRINTERS_PAGE), logger_(std::move(logger)) {}

private:
    common::LoggerPtr logger_;
};

} // namespace orva
