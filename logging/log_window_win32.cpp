#include "logging/log_window.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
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

// AddRow's message to the log thread: wParam unused, lParam the RowRequest.
constexpr UINT kAddRowMessage = WM_APP + 1;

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
    for (HICON icon : {smallIcon_, bigIcon_})
        if (icon != nullptr)
            DestroyIcon(icon);
}

void CLogWindow::AddRow(common::LogLevel level, std::wstring_view text) {
    HWND window = hwnd();
    if (window == nullptr)
        return; // the row is lost, as documented
    // One synchronous message: the log thread inserts and sizes the row before
    // any other thread's row, and the request outlives the call.
    const RowRequest row{level, text};
    SendMessageW(window, kAddRowMessage, 0, reinterpret_cast<LPARAM>(&row));
}

void CLogWindow::InsertRow(const RowRequest& row) {
    const ui::ListView list(Item(IDC_LOG_LIST));
    const std::wstring texts[2] = {LocalTimeText(), std::wstring(row.text)};
    // INT_MAX appends.
    const int item = list.InsertItem(INT_MAX, texts[0].c_str(), static_cast<int>(row.level));
    if (item < 0)
        return;
    list.SetItemText(item, 1, texts[1].c_str());
    list.EnsureVisible(item);
    FitColumnsTo(texts);
}

void CLogWindow::FitColumnsTo(const std::wstring (&texts)[2]) {
    const ui::ListView list(Item(IDC_LOG_LIST));
    for (int column = 0; column < 2; ++column) {
        const int textWidth = list.StringWidth(texts[column].c_str());
        int& padding = columnPadding_[column];
        if (padding < 0) {
            // The first row since the start or a clear: the system sizes the
            // column to this one row, which tells us its padding.
            list.AutoSizeColumn(column);
            padding = std::max(0, list.ColumnWidth(column) - textWidth);
            continue;
        }
        const int needed = textWidth + padding;
        if (needed > list.ColumnWidth(column))
            list.SetColumnWidth(column, needed);
    }
}

void CLogWindow::ClearRows() {
    const ui::ListView list(Item(IDC_LOG_LIST));
    list.DeleteAllItems();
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
    if (smallIcon_ == nullptr)
        smallIcon_ = ui::LoadIconAt(IDI_APP, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON));
    if (bigIcon_ == nullptr)
        bigIcon_ =
            ui::LoadIconAt(IDI_APP, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));

    images_.Create(16, 16, 4, 8);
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
    // Width 0: the rows widen the columns to their widest text.
    list.InsertColumn(0, L"Time", 0);
    list.InsertColumn(1, L"Message", 0);

    SetEvent(created_);
    return true;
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

bool CLogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == kAddRowMessage) {
        InsertRow(*reinterpret_cast<const RowRequest*>(lParam));
        result = 0;
        return true;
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
    // However the window goes, the list view must not free our image list.
    ui::ListView(Item(IDC_LOG_LIST)).SetSmallImageList(nullptr);
    PostQuitMessage(0);
}

void CLogWindow::SaveAs() {
    const ui::ListView list(Item(IDC_LOG_LIST));
    if (list.ItemCount() == 0)
        return;
    const std::optional<std::wstring> path = chooser_(hwnd());
    if (!path || path->empty())
        return;
    // Other threads may have added rows while the dialog was open.
    const int rows = list.ItemCount();

    std::wstring text;
    text.push_back(L'\xFEFF'); // FF FE once written as UTF-16LE
    for (int i = 0; i < rows; ++i) {
        text += list.ItemText(i, 0);
        text += L": ";
        text += list.ItemText(i, 1);
        text.push_back(L'\n');
    }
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
