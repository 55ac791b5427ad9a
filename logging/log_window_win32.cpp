#include "logging/log_window.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include <fmt/xchar.h>

#include "logging/crash_dump.h"
#include "res/resource.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

const ui::ResizeEntry kResizeMap[] = {
    {IDC_LOG_LIST, ui::SizeX | ui::SizeY},
    {IDC_LOG_TOOLBAR, ui::SizeX},
};

// AddRow's wake-up of the log thread: rows are queued. No parameters.
constexpr UINT kRowsQueuedMessage = WM_APP + 1;
// Another thread asks for the rows as text; lParam is the std::wstring to fill.
constexpr UINT kRowsTextMessage = WM_APP + 2;

// Toolbar images after the four level icons.
constexpr int kSaveImage = 4;
constexpr int kClearImage = 5;

std::wstring LocalTimeText() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return fmt::format(L"{:04}-{:02}-{:02} {:02}:{:02}:{:02}", now.wYear, now.wMonth, now.wDay,
                       now.wHour, now.wMinute, now.wSecond);
}

std::optional<std::wstring> AskSavePath(HWND owner) {
    return ui::AskSaveFilePath(owner, L"Log Files (*.log)\0*.log\0", L"log", L"tm7xxutil");
}

// Writes all of data; false when the file takes less.
bool WriteWhole(HANDLE file, const std::wstring& data) {
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    size_t left = data.size() * sizeof(wchar_t);
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        left -= written;
    }
    return true;
}

} // namespace

CLogWindow::CLogWindow()
    : DialogImpl(IDD_LOG_WINDOW), chooser_(AskSavePath),
      created_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CLogWindow::~CLogWindow() {
    if (created_ != nullptr)
        CloseHandle(created_);
}

void CLogWindow::AddRow(common::LogLevel level, std::wstring_view text) {
    HWND window = hwnd();
    if (window == nullptr)
        return; // the row is lost, as documented
    Row row{LocalTimeText(), level, std::wstring(text)};
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(queueMutex_);
        queued_.push_back(std::move(row));
        anyQueued_.store(true, std::memory_order_release);
        wake = !wakePosted_;
        wakePosted_ = true;
    }
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        TakeInRows(); // the window's own row ("Saved ...")
    else if (wake)
        PostMessageW(window, kRowsQueuedMessage, 0, 0);
}

void CLogWindow::TakeInRows() {
    HWND listWindow = Item(IDC_LOG_LIST);
    if (takingIn_ || listWindow == nullptr)
        return;
    std::vector<Row> rows;
    {
        const std::lock_guard<std::mutex> lock(queueMutex_);
        rows.swap(queued_);
        anyQueued_.store(false, std::memory_order_relaxed);
        wakePosted_ = false;
    }
    if (rows.empty())
        return;
    takingIn_ = true; // the list view's messages below must not come back here
    const size_t first = rows_.size();
    if (rows_.empty() && rows_.capacity() < rows.size())
        rows_ = std::move(rows);
    else
        std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    // The new rows are the list view's last; it asks for their texts when it
    // paints. The first row after a start or a clear comes in alone: the
    // system's sizing of it alone tells the columns' padding.
    size_t fitted = first;
    if (columnPadding_[0] < 0 || columnPadding_[1] < 0) {
        SendMessageW(listWindow, LVM_SETITEMCOUNT, first + 1, LVSICF_NOSCROLL);
        FitColumnsToFirstRow(rows_[fitted++]);
    }
    if (fitted < rows_.size()) {
        SendMessageW(listWindow, LVM_SETITEMCOUNT, rows_.size(), LVSICF_NOSCROLL);
        FitColumnsToRows(fitted);
    }
    ShowLastRow();
    takingIn_ = false;
}

LRESULT CALLBACK CLogWindow::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR self) {
    auto& window = *reinterpret_cast<CLogWindow*>(self);
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(list, ListProc, id);
    else if (window.anyQueued_.load(std::memory_order_acquire))
        window.TakeInRows(); // whoever asks the list view sees every row logged before
    return DefSubclassProc(list, message, wParam, lParam);
}

void CLogWindow::ShowLastRow() {
    if (rows_.empty())
        return;
    // A hidden list is scrolled once, when it is shown (WM_SHOWWINDOW): the
    // user sees the same last row, and thousands of hidden rows cost no scroll.
    if (!IsWindowVisible(hwnd())) {
        lastRowShown_ = false;
        return;
    }
    ui::ListView(Item(IDC_LOG_LIST)).EnsureVisible(static_cast<int>(rows_.size()) - 1);
    lastRowShown_ = true;
}

void CLogWindow::FitColumnsToFirstRow(const Row& row) {
    const ui::ListView list(Item(IDC_LOG_LIST));
    for (int column = 0; column < 2; ++column) {
        const int textWidth = list.StringWidth((column == 0 ? row.time : row.text).c_str());
        // The system sizes the column to this one row, which tells us its padding.
        list.AutoSizeColumn(column);
        columnPadding_[column] = std::max(0, list.ColumnWidth(column) - textWidth);
    }
}

int CLogWindow::QuickWidth(const std::wstring& text) const {
    SIZE size{};
    if (measureDc_ == nullptr ||
        !GetTextExtentPoint32W(measureDc_, text.c_str(), static_cast<int>(text.size()), &size))
        return INT_MAX; // unknown: the list view measures it
    return size.cx;
}

void CLogWindow::FitColumnsToRows(size_t first) {
    const ui::ListView list(Item(IDC_LOG_LIST));
    for (int column = 0; column < 2; ++column) {
        // The widest of the new texts by our own measure in the list view's
        // font (no window DC, no message per text)...
        int widest = -1;
        const std::wstring* widestText = nullptr;
        for (size_t i = first; i < rows_.size(); ++i) {
            const std::wstring& text = column == 0 ? rows_[i].time : rows_[i].text;
            const int width = QuickWidth(text);
            if (width > widest) {
                widest = width;
                widestText = &text;
            }
        }
        if (widestText == nullptr)
            continue;
        // ...and when it may not fit, the list view's measure of it decides.
        constexpr int kSlack = 4; // pixels: room for a measure a little apart
        const int width = list.ColumnWidth(column);
        if (widest != INT_MAX && widest + columnPadding_[column] + kSlack <= width)
            continue;
        int textWidth = 0;
        if (widest != INT_MAX) {
            textWidth = list.StringWidth(widestText->c_str());
        } else {
            // No measure of our own: the list view measures every new text.
            for (size_t i = first; i < rows_.size(); ++i)
                textWidth = std::max(
                    textWidth,
                    list.StringWidth((column == 0 ? rows_[i].time : rows_[i].text).c_str()));
        }
        const int needed = textWidth + columnPadding_[column];
        if (needed > width)
            list.SetColumnWidth(column, needed);
    }
}

void CLogWindow::ClearRows() {
    {
        // Rows logged before the clear go with it.
        const std::lock_guard<std::mutex> lock(queueMutex_);
        queued_.clear();
        anyQueued_.store(false, std::memory_order_relaxed);
    }
    const ui::ListView list(Item(IDC_LOG_LIST));
    list.DeleteAllItems();
    rows_.clear();
    lastRowShown_ = true;
    // Back to the width of no rows, as at the start; the next row measures again.
    for (int column = 0; column < 2; ++column) {
        list.SetColumnWidth(column, 0);
        columnPadding_[column] = -1;
    }
}

void CLogWindow::ShowWindowNow() {
    HWND window = hwnd();
    if (window == nullptr)
        return;
    // A minimised window is shown as it is, as an icon: restore it first.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

void CLogWindow::DeleteRows() {
    HWND window = hwnd();
    if (window != nullptr)
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(ID_LOG_CLEAR, 0), 0);
}

bool CLogWindow::CreateHidden() {
    if (hwnd() != nullptr)
        return true;
    return Create(nullptr) != nullptr;
}

bool CLogWindow::WaitCreated(DWORD timeoutMs) const {
    return WaitForSingleObject(created_, timeoutMs) == WAIT_OBJECT_0;
}

bool CLogWindow::OnInitDialog(HWND) {
    InitResizing(kResizeMap);

    // The application's icon on the frame and the taskbar button.
    SetWindowIcons(IDI_APP);

    images_.Create(16, 16, 4, 8, dpi());
    columnsDpi_ = dpi();
    for (int id : {IDI_LOG_INFO, IDI_LOG_SUCCESS, IDI_LOG_WARNING, IDI_LOG_ERROR, IDI_LOG_SAVE,
                   IDI_LOG_CLEAR})
        images_.AddIcon(id);

    const ui::Toolbar toolbar(Item(IDC_LOG_TOOLBAR));
    toolbar.SetImageList(images_.handle());
    toolbar.AddButton(ID_LOG_SAVE, kSaveImage, L"Save As...");
    toolbar.AddButton(ID_LOG_CLEAR, kClearImage, L"Clear Log");
    toolbar.AutoSize();

    const ui::ListView list(Item(IDC_LOG_LIST));
    list.SetSmallImageList(images_.handle());
    list.SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                          LVS_EX_GRIDLINES);
    list.SetExplorerTheme();
    SetWindowSubclass(list.hwnd(), ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // A memory DC holding the list view's font, to measure new texts quickly.
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(list.hwnd(), WM_GETFONT, 0, 0));
        font != nullptr && measureDc_ == nullptr) {
        measureDc_ = CreateCompatibleDC(nullptr);
        if (measureDc_ != nullptr)
            SelectObject(measureDc_, font);
    }
    // Width 0: the rows widen the columns to their widest text.
    list.InsertColumn(0, L"Time", 0);
    list.InsertColumn(1, L"Message", 0);

    SetEvent(created_);
    return true;
}

void CLogWindow::OnDpiChanged(int dpi) {
    images_.SetDpi(dpi);
    const ui::Toolbar toolbar(Item(IDC_LOG_TOOLBAR));
    toolbar.SetImageList(images_.handle());
    toolbar.AutoSize();
    const ui::ListView list(Item(IDC_LOG_LIST));
    list.SetSmallImageList(images_.handle());
    // The list view has the dialog's font for this DPI now; so must our measure.
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(list.hwnd(), WM_GETFONT, 0, 0));
        font != nullptr && measureDc_ != nullptr)
        SelectObject(measureDc_, font);
    // The columns were scaled with the rest; what the system adds to a text's
    // width (the icon, the margins) scales with them.
    for (int& padding : columnPadding_)
        if (padding >= 0)
            padding = ui::ScaleForDpi(padding, dpi, columnsDpi_);
    columnsDpi_ = dpi;
}

bool CLogWindow::OnCommand(int id, int, HWND) {
    switch (id) {
    case ID_LOG_SAVE:
        SaveAs();
        return true;
    case ID_LOG_CLEAR:
        ClearRows();
        return true;
    default:
        return false;
    }
}

bool CLogWindow::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id != IDC_LOG_LIST || header.code != LVN_GETDISPINFOW)
        return false;
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
    result = 0;
    if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= rows_.size())
        return true;
    const Row& row = rows_[static_cast<size_t>(item.iItem)];
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        const std::wstring& text = item.iSubItem == 0 ? row.time : row.text;
        // Cut to the list view's buffer, as it would cut a text it held itself.
        const size_t length = std::min(text.size(), static_cast<size_t>(item.cchTextMax) - 1);
        text.copy(item.pszText, length);
        item.pszText[length] = L'\0';
    }
    if ((item.mask & LVIF_IMAGE) != 0 && item.iSubItem == 0)
        item.iImage = static_cast<int>(row.level);
    return true;
}

bool CLogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == kRowsQueuedMessage) {
        TakeInRows();
        result = 0;
        return true;
    }
    if (message == kRowsTextMessage) {
        TakeInRows();
        *reinterpret_cast<std::wstring*>(lParam) = TextOfRows();
        result = 0;
        return true;
    }
    if (message == WM_SHOWWINDOW && wParam != FALSE)
        TakeInRows();
    if (message == WM_SHOWWINDOW && wParam != FALSE && !lastRowShown_ && !rows_.empty()) {
        // The rows that came while the window was hidden: show the last one.
        ui::ListView(Item(IDC_LOG_LIST)).EnsureVisible(static_cast<int>(rows_.size()) - 1);
        lastRowShown_ = true;
    }
    if (message == WM_CLOSE) {
        if (wParam == kLogWindowDestroyW && lParam == kLogWindowDestroyL) {
            // The exit request: the list view must not keep (or free) the image
            // list that we free here.
            ui::ListView(Item(IDC_LOG_LIST)).SetSmallImageList(nullptr);
            images_.Destroy();
            DestroyWindow(hwnd());
        } else {
            // Closing by the user only hides the window; its rows stay.
            ShowWindow(hwnd(), SW_HIDE);
        }
        result = 0;
        return true;
    }
    return DialogImpl::HandleMessage(message, wParam, lParam, result);
}

void CLogWindow::OnDestroy() {
    if (measureDc_ != nullptr) {
        DeleteDC(measureDc_);
        measureDc_ = nullptr;
    }
    // However the window goes, the list view must not free our image list.
    ui::ListView(Item(IDC_LOG_LIST)).SetSmallImageList(nullptr);
    PostQuitMessage(0);
}

void CLogWindow::SaveAs() {
    TakeInRows();
    if (rows_.empty())
        return;
    const std::optional<std::wstring> path = chooser_(hwnd());
    if (!path || path->empty())
        return;
    // Other threads may have added rows while the dialog was open.
    TakeInRows();
    const size_t rows = rows_.size();

    std::wstring text;
    text.push_back(L'\xFEFF'); // FF FE once written as UTF-16LE
    text += TextOfRows();
    // A file that cannot be made or written is not reported; the row below is
    // added all the same.
    HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        WriteWhole(file, text);
        CloseHandle(file);
    }
    AddRow(common::LogLevel::Info, fmt::format(L"Saved {} log entries to {}", rows, *path));
}

std::wstring CLogWindow::TextOfRows() {
    std::wstring text;
    for (const Row& row : rows_) {
        text += row.time;
        text += L": ";
        text += row.text;
        text.push_back(L'\n');
    }
    return text;
}

std::wstring CLogWindow::RowsText() {
    HWND window = hwnd();
    if (window == nullptr)
        return {};
    std::wstring text;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        TakeInRows();
        return TextOfRows();
    }
    SendMessageW(window, kRowsTextMessage, 0, reinterpret_cast<LPARAM>(&text));
    return text;
}

DWORD RunLogWindowThread(CLogWindow& window) {
    common::ThreadCrashHandlers crashHandlers = common::InstallThreadCrashHandlers();
    window.CreateHidden();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    common::RestoreThreadCrashHandlers(crashHandlers);
    return 0;
}

} // namespace orva
