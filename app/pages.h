// The four pages of the main dialog, as far as they go so far: each is its
// dialog (201-204) with its caption, which is its tab's text, and a line that
// says what the page is for. They consent to being left. The Printers, Drivers,
// Settings and Logs work fills each one in, in its own folder.
#pragma once

#include <utility>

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

class CDriversPage : public NotePage {
public:
    explicit CDriversPage(common::LoggerPtr logger)
        : NotePage(IDD_DRIVERS_PAGE), logger_(std::move(logger)) {}

private:
    common::LoggerPtr logger_;
};

class CSettingsPage : public NotePage {
public:
    CSettingsPage() : NotePage(IDD_SETTINGS_PAGE) {}
};

class CLogsPage : public NotePage {
public:
    CLogsPage() : NotePage(IDD_LOGS_PAGE) {}
};

} // namespace orva
