#include "app/main_dialog.h"

#include <utility>

#include "app/about_dialog.h"
#include "drivers/driver_system.h"
#include "drivers/service.h"
#include "res/resource.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {
const ui::ResizeEntry kResizeMap[] = {{IDC_MAIN_TAB, ui::SizeX | ui::SizeY}};

// The Settings page's restart: stop the spooler with its dependent services and
// start it again; a failure throws and the page shows it under "Restart Error".
void RestartSpooler() {
    common::CService spooler(common::SystemDriverApi(), L"Spooler", common::svc::AllAccess);
    spooler.Stop(true);
    spooler.Start();
}
} // namespace

CMainDialog::CMainDialog(common::LoggerPtr logger, int initialPage)
    : DialogImpl(IDD_MAIN), logger_(std::move(logger)), settingsPage_(RestartSpooler),
      printersPage_(logger_), driversPage_(logger_), initialPage_(initialPage) {}

CMainDialog::CMainDialog(common::LoggerPtr logger, int initialPage, CPrintersPage::System printers)
    : DialogImpl(IDD_MAIN), logger_(std::move(logger)), settingsPage_(RestartSpooler),
      printersPage_(logger_, std::move(printers)), driversPage_(logger_),
      initialPage_(initialPage) {}

CMainDialog::~CMainDialog() {
    // A modeless main dialog (the tests make one) goes with its pages while
    // every page object is still alive.
    if (HWND window = hwnd())
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            DestroyWindow(window);
}

bool CMainDialog::OnInitDialog(HWND) {
    InitResizing(kResizeMap);
    ui::CenterWindow(hwnd());

    SetWindowIcons(IDI_APP);

    tabImages_.Create(16, 16, 4, 8, dpi());
    for (int id : {IDI_PRINTER, IDI_DRIVERS, IDI_SETTINGS, IDI_LOGS})
        tabImages_.AddIcon(id);

    HWND tab = Item(IDC_MAIN_TAB);
    pageHost_.Attach(tab);
    pageHost_.tab().SetImageList(tabImages_.handle());
    // So that Tab and the arrow keys walk into the pages' controls.
    SetWindowLongPtrW(tab, GWL_EXSTYLE, GetWindowLongPtrW(tab, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);

    ui::PageDialog* const pages[] = {&printersPage_, &driversPage_, &settingsPage_, &logsPage_};
    for (int image = 0; image < 4; ++image)
        if (pages[image]->Create(tab) != nullptr)
            pageHost_.AddPage(pages[image]->hwnd(), image);
    pageHost_.Select(initialPage_, false);

    HMENU systemMenu = GetSystemMenu(hwnd(), FALSE);
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_STRING, IDM_SHOW_LOG_WINDOW, L"Show Log Window");
    AppendMenuW(systemMenu, MF_STRING, IDM_SAVE_SUPPORT_BUNDLE, L"Save Support Bundle...");
    AppendMenuW(systemMenu, MF_STRING, IDM_ABOUT, L"About TM7xx Support Utility...");
    return true;
}

bool CMainDialog::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_MAIN_TAB)
        return pageHost_.HandleNotify(header, result);
    return false;
}

// Esc reaches the dialog as IDCANCEL, which is not handled, so only the close
// button, Alt+F4 and WM_CLOSE end the program, and only with the page's consent.
bool CMainDialog::OnClose() {
    if (bundleSaver_.Running()) {
        MessageBoxW(hwnd(), L"A support bundle is being written - can't close now.", L"Close",
                    MB_OK | MB_ICONWARNING);
        return true;
    }
    if (pageHost_.CurrentPageConsents())
        End(IDCANCEL);
    return true;
}

bool CMainDialog::OnSysCommand(UINT command, LPARAM) {
    if (command == IDM_SHOW_LOG_WINDOW && logger_)
        logger_->Show();
    if ((command & 0xFFF0) == IDM_SAVE_SUPPORT_BUNDLE) {
        bundleSaver_.Start(hwnd());
        return true;
    }
    if ((command & 0xFFF0) == IDM_ABOUT) {
        CAboutDialog().DoModal(hwnd());
        return true;
    }
    return false; // every system command still gets the default processing
}

bool CMainDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (bundleSaver_.HandleMessage(message, wParam, lParam)) {
        result = 0;
        return true;
    }
    return DialogImpl::HandleMessage(message, wParam, lParam, result);
}

void CMainDialog::OnDpiChanged(int dpi) {
    tabImages_.SetDpi(dpi);
    pageHost_.tab().SetImageList(tabImages_.handle());
}

void CMainDialog::OnSize(UINT type, int, int) {
    if (type != SIZE_MINIMIZED)
        pageHost_.LayoutPages();
}

} // namespace orva
