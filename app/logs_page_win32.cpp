/*
 * Runs the Logs page. It lists the log folder's files with their sizes and times, keeps the list
 * in step through a timer that runs only while the page is active, and offers opening the folder,
 * clearing it and saving it as a ZIP. Refresh merges each new listing into the existing rows by
 * file name instead of rebuilding them, so rows that were neither added nor removed stay in place.
 * Every dialog and shell call goes through the Shell hooks, and clearing relies on the next timer
 * tick to bring the list up to date.
 */
#include "app/logs_page.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/file_path.h"
#include "logging/log_files.h"
#include "res/resource.h"
#include "ui/controls.h"
#include "ui/form_controls.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

// The folder field widens and the Open button follows the right edge. The list grows both ways,
// the bottom controls follow the bottom edge, and the summary keeps to the bottom-right corner.
constexpr ui::ResizeEntry kResizeMap[] = {
    {IDC_LOGS_FOLDER, ui::SizeX},
    {IDC_LOGS_OPEN, ui::MoveX},
    {IDC_LOGS_LIST, ui::SizeX | ui::SizeY},
    {IDC_LOGS_CLEAR, ui::MoveY},
    {IDC_LOGS_SAVE, ui::MoveY},
    {IDC_LOGS_SHOW_AFTER_SAVE, ui::MoveY},
    {IDC_LOGS_SUMMARY, ui::MoveX | ui::MoveY},
};

std::optional<std::wstring> AskArchivePath(HWND owner, const std::wstring& proposed) {
    // The default archive hook is the Save dialog, filtered to ZIP files.
    return ui::AskSaveFilePath(owner, L"Zip Files (*.zip)\0*.zip\0", L".zip", proposed);
}

void ShellOpen(HWND owner, const std::wstring& path) {
    // ShellExecuteW with no verb runs the default action, so a folder opens in Explorer and a file
    // opens in its associated program; the result is not checked.
    ShellExecuteW(owner, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

void ShowInExplorer(const std::wstring& path) {
    // Builds the shell item for the path; when that fails, nothing is shown.
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
    if (item == nullptr)
        return;
    SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    // The item is freed after use, whether or not the selection succeeded.
    ILFree(item);
}

} // namespace

CLogsPage::CLogsPage()
    : CLogsPage(DefaultLogFolder(), Shell{AskArchivePath, ShellOpen, ShowInExplorer}) {}

CLogsPage::CLogsPage(std::wstring folder, Shell shell)
    : PageDialog(IDD_LOGS_PAGE), folder_(std::move(folder)), shell_(std::move(shell)) {}

bool CLogsPage::OnInitDialog(HWND) {
    InitResizing(kResizeMap);
    SetDlgItemTextW(hwnd(), IDC_LOGS_FOLDER, folder_.c_str());
    // Showing the archive after saving starts switched on.
    ui::CheckBox(Item(IDC_LOGS_SHOW_AFTER_SAVE)).SetChecked(true);
    const ui::ListView list(Item(IDC_LOGS_LIST));
    list.SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                          LVS_EX_GRIDLINES);
    list.SetExplorerTheme();
    list.InsertColumn(0, L"Filename", 120);
    list.InsertColumn(1, L"Size", 60);
    list.InsertColumn(2, L"Created", 110);
    list.InsertColumn(3, L"Modified", 110);
    // The list is first filled by OnSetActive, not here; returning false leaves the focus where it
    // is.
    return false;
}

void CLogsPage::EnableControls(bool enable) {
    // "Clear Logs" has the focus when its click empties the folder: the focus
    // moves on rather than being lost with it.
    for (int id : {IDC_LOGS_CLEAR, IDC_LOGS_SAVE, IDC_LOGS_SHOW_AFTER_SAVE, IDC_LOGS_LIST}) {
        if (enable)
            ui::EnableControl(Item(id));
        else
            ui::DisableControl(Item(id));
    }
}

void CLogsPage::Refresh() {
    const HWND list = Item(IDC_LOGS_LIST);
    std::vector<LogFileEntry> found;
    // When the folder cannot be listed, the page empties and its controls are disabled until a
    // later refresh succeeds.
    if (!ListLogFiles(folder_, found)) {
        files_.clear();
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        EnableControls(false);
        return;
    }
    // Rows of files that went away go; rows are found by their text.
    for (const LogFileEntry& old : files_) {
        // An old row whose name no longer appears in the listing is removed; the row is found by
        // its text in the list itself.
        const bool still = std::any_of(found.begin(), found.end(),
                                       [&](const LogFileEntry& f) { return f.name == old.name; });
        if (!still) {
            const int row = ui::FindListRow(list, old.name);
            if (row >= 0)
                ui::ListView(list).DeleteItem(row);
        }
    }
    files_ = std::move(found);
    const ui::ListView view(list);
    uint64_t total = 0;
    for (const LogFileEntry& f : files_) {
        // A file already shown keeps its row and gets new values, and a new file is appended at
        // the end. With rows a.log and b.log and a listing of b.log and c.log, a.log is removed,
        // b.log is updated and c.log is added after it.
        int row = ui::FindListRow(list, f.name);
        if (row < 0)
            row = view.InsertItem(view.ItemCount(), f.name.c_str(), -1);
        view.SetItemText(row, 1, std::to_wstring(f.size).c_str());
        view.SetItemText(row, 2, FormatLogTime(f.created).c_str());
        view.SetItemText(row, 3, FormatLogTime(f.modified).c_str());
        total += f.size;
    }
    // All four columns are sized again after their values change.
    for (int column = 0; column < 4; ++column)
        view.AutoSizeColumnKeepingTitle(column);
    SetDlgItemTextW(hwnd(), IDC_LOGS_SUMMARY, FormatLogSummary(files_.size(), total).c_str());
    // With no files, Clear, Save, the checkbox and the list are all disabled.
    EnableControls(!files_.empty());
}

void CLogsPage::OnSetActive() {
    // Refreshes at once when the page becomes active, then every 3 s until the page is left.
    Refresh();
    SetTimer(hwnd(), kTimerId, kTimerPeriodMs, nullptr);
}

bool CLogsPage::OnKillActive() {
    // Stops the refreshes while another page is shown.
    KillTimer(hwnd(), kTimerId);
    return false;
}

bool CLogsPage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Only this page's timer id is handled here; every other message goes to the base page.
    if (message == WM_TIMER && wParam == kTimerId) {
        Refresh();
        result = 0;
        return true;
    }
    return PageDialog::HandleMessage(message, wParam, lParam, result);
}

bool CLogsPage::OnCommand(int id, int code, HWND) {
    if (code != BN_CLICKED)
        return false;
    switch (id) {
    case IDC_LOGS_OPEN:
        shell_.open(hwnd(), folder_);
        return true;
    case IDC_LOGS_CLEAR:
        // The list catches up at the next timer refresh.
        ClearLogFolder(folder_);
        return true;
    case IDC_LOGS_SAVE:
        SaveLogs();
        return true;
    default:
        return false;
    }
}

bool CLogsPage::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_LOGS_LIST && header.code == NM_DBLCLK) {
        // iItem is the row that was double-clicked, and it is -1 when the click was not on a row.
        OpenRow(reinterpret_cast<NMITEMACTIVATE&>(header).iItem);
        result = 0;
        return true;
    }
    return false;
}

void CLogsPage::OpenRow(int row) {
    if (row < 0)
        return;
    const std::wstring name = ui::ListView(Item(IDC_LOGS_LIST)).ItemText(row, 0);
    // Files in subfolders are listed by name alone: their joined path does not
    // exist and nothing opens.
    const std::filesystem::path path = common::ToFsPath(folder_) / common::ToFsPath(name);
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        shell_.open(hwnd(), common::FromFsPath(path));
}

void CLogsPage::SaveLogs() {
    // The proposed archive name is built from the current time.
    const std::wstring proposed = ProposedArchiveName(std::chrono::system_clock::now());
    const std::optional<std::wstring> path = shell_.chooseArchive(hwnd(), proposed);
    if (!path)
        return;
    const ArchiveResult result = ExportLogArchive(folder_, *path);
    // A failed export shows only a generic message box, and the dialog's path is not kept.
    if (!result.ok) {
        MessageBoxW(hwnd(), L"Save logs failed.", L"Save Error", MB_OK | MB_ICONERROR);
        return;
    }
    // Explorer opens with the archive selected only when the checkbox is ticked.
    if (ui::CheckBox(Item(IDC_LOGS_SHOW_AFTER_SAVE)).Checked())
        shell_.showInExplorer(*path);
}

} // namespace orva
