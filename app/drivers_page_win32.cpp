/*
 * Runs the Drivers page. Its constructor reads the driver folders once, OnInitDialog sets up a
 * two-column property list and fills it, and OnCommand sends the three buttons to Refresh,
 * InstallDriver and DeleteDrivers. Everything the page touches goes through the System hooks,
 * which by default are the machine's driver API, its device tree and the Open dialog. Installing
 * and deleting both pass Refresh as their callback, so the list is rebuilt from DriverInfoRows
 * after either one.
 */
#include "app/drivers_page.h"

#include <commctrl.h>
#include <commdlg.h>

#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/text.h"
#include "drivers/driver_info.h"
#include "drivers/removal.h"
#include "res/resource.h"
#include "ui/controls.h"

namespace orva {

namespace {

// The list grows with the page in both directions, while the three buttons move down with its
// bottom edge.
constexpr ui::ResizeEntry kResizeMap[] = {
    {IDC_DRIVERS_LIST, ui::SizeX | ui::SizeY},
    {IDC_DRIVERS_REFRESH, ui::MoveY},
    {IDC_DRIVERS_INSTALL, ui::MoveY},
    {IDC_DRIVERS_DELETE, ui::MoveY},
};

std::optional<std::wstring> AskInfPath(HWND owner) {
    // The Open dialog writes the chosen path into file; the filter shows only .inf files, and the
    // chosen file must exist.
    wchar_t file[MAX_PATH] = L"";
    wchar_t title[256] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"Inf Files (*.inf)\0*.inf\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 256;
    ofn.lpstrDefExt = L".inf";
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    // Cancel, or a failure of the dialog, gives nothing, and no installation starts.
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return std::wstring(file);
}

common::WindowRef Ref(HWND window) {
    // The window handle is handed on as the opaque WindowRef that the driver code takes.
    return reinterpret_cast<common::WindowRef>(window);
}

} // namespace

CDriversPage::CDriversPage(common::LoggerPtr logger)
    : CDriversPage(std::move(logger),
                   System{&common::SystemDriverApi(), common::OpenSystemDeviceTree, AskInfPath}) {}

CDriversPage::CDriversPage(common::LoggerPtr logger, System system)
    : PageDialog(IDD_DRIVERS_PAGE), logger_(std::move(logger)), system_(std::move(system)) {
    // The folders are read here with logging on, so a failure is reported once; Refresh retries
    // without logging.
    ReadFolders(true);
}

void CDriversPage::ReadFolders(bool logFailure) {
    try {
        folders_ = common::GetDriverFolders(*system_.drivers);
    } catch (const common::Exception& e) {
        // The System32 row still has its folder; the spooler cache row says
        // "Not found" (a folder that is not absolute is never looked into).
        folders_ = {};
        folders_.systemFolder = system_.drivers->SystemDirectory();
        if (logFailure)
            logger_->Log(common::LogLevel::Error,
                         L"The driver folders cannot be read: " + common::WidenBytes(e.what()));
    }
}

bool CDriversPage::OnInitDialog(HWND) {
    InitResizing(kResizeMap);
    const ui::ListView list(Item(IDC_DRIVERS_LIST));
    list.SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                          LVS_EX_GRIDLINES);
    list.SetExplorerTheme();
    list.InsertColumn(0, L"Property", 100);
    list.InsertColumn(1, L"Value", 100);
    Refresh();
    return false; // the main dialog keeps the focus
}

void CDriversPage::Refresh() {
    // The spooler may be back since its folder could not be read.
    if (folders_.spoolerCacheFolder.empty())
        ReadFolders(false);
    const ui::ListView list(Item(IDC_DRIVERS_LIST));
    // The rows are rebuilt from scratch on every refresh, and then both columns are sized to their
    // contents.
    list.DeleteAllItems();
    for (const common::DriverInfoRow& row :
         common::DriverInfoRows(*system_.drivers, folders_, logger_)) {
        const int item = list.InsertItem(list.ItemCount(), row.property.c_str(), -1);
        list.SetItemText(item, 1, row.value.c_str());
    }
    list.AutoSizeColumn(0);
    list.AutoSizeColumn(1);
}

void CDriversPage::InstallDriver() {
    // Cancel leaves both the drivers and the list untouched.
    const std::optional<std::wstring> inf = system_.chooseInf(hwnd());
    if (!inf)
        return;
    common::InstallDriver(*system_.drivers, *inf, logger_, Ref(hwnd()), [this] { Refresh(); });
}

void CDriversPage::DeleteDrivers() {
    try {
        // Opening the device tree is the step that can reach the catch below.
        const std::unique_ptr<common::IDeviceTree> tree = system_.openDeviceTree();
        common::RemoveDrivers(*system_.drivers, *tree, logger_, Ref(hwnd()), [this] { Refresh(); });
    } catch (const std::exception& e) {
        // Nothing may leave a window procedure; the removal itself logs its
        // steps and goes on, so only opening the device tree ends up here.
        logger_->Log(common::LogLevel::Error,
                     L"Deleting the drivers failed: " + common::WidenBytes(e.what()));
        // The list is refreshed even after a failed open, because the removal's own callback never
        // ran.
        Refresh();
    }
}

bool CDriversPage::OnCommand(int id, int code, HWND) {
    // Only button clicks count; other notifications are left to the default handling.
    if (code != BN_CLICKED)
        return false;
    switch (id) {
    case IDC_DRIVERS_REFRESH:
        Refresh();
        return true;
    case IDC_DRIVERS_INSTALL:
        InstallDriver();
        return true;
    case IDC_DRIVERS_DELETE:
        DeleteDrivers();
        return true;
    default:
        return false;
    }
}

} // namespace orva
