#include "ui/window_helpers.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace orva::ui {

void CenterWindow(HWND hwnd) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;

    RECT around = work;
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &around);

    int left = around.left + ((around.right - around.left) - width) / 2;
    int top = around.top + ((around.bottom - around.top) - height) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - width));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// Whether the control can take the focus within its dialog: it and every
// window up to the dialog are shown and enabled (a page that is not current is
// neither). The dialog itself may be hidden.
bool CanTakeFocus(HWND control, HWND root) {
    for (HWND window = control; window != nullptr && window != root; window = GetParent(window))
        if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) == 0 || !IsWindowEnabled(window))
            return false;
    return true;
}

} // namespace

MovedFocus DisableControl(HWND control) {
    MovedFocus moved;
    const HWND focus = GetFocus();
    const HWND root = GetAncestor(control, GA_ROOT);
    if (focus != nullptr && root != nullptr && (focus == control || IsChild(control, focus))) {
        // WM_NEXTDLGCTL rather than SetFocus: the dialog manager also moves
        // the default push button and selects an edit's text.
        SendMessageW(root, WM_NEXTDLGCTL, 0, FALSE);
        const HWND now = GetFocus();
        if (now == control || IsChild(control, now)) {
            // No other control takes the focus: the dialog itself keeps it.
            SetFocus(root);
        }
        moved = {control, GetFocus()};
    }
    EnableWindow(control, FALSE);
    return moved;
}

void EnableControl(HWND control, const MovedFocus& moved) {
    EnableWindow(control, TRUE);
    if (moved.from != control || control == nullptr)
        return;
    const HWND root = GetAncestor(control, GA_ROOT);
    if (root == nullptr || GetActiveWindow() != root || !CanTakeFocus(control, root))
        return;
    const HWND focus = GetFocus();
    if (focus == nullptr || focus == moved.to || focus == root)
        SendMessageW(root, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

std::optional<std::wstring> AskOpenFilePath(HWND owner, const wchar_t* filter,
                                            const wchar_t* defaultExtension) {
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = defaultExtension;
    // The read-only check box means nothing here: every file is only read.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return std::wstring(file);
}

std::optional<std::wstring> AskSaveFilePath(HWND owner, const wchar_t* filter,
                                            const wchar_t* defaultExtension,
                                            std::wstring_view proposed) {
    std::vector<wchar_t> file(32768, L'\0');
    std::copy_n(proposed.begin(), std::min(proposed.size(), file.size() - 1), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = defaultExtension;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_ENABLESIZING | OFN_EXPLORER |
                OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn))
        return std::nullopt;
    return std::wstring(file.data());
}

} // namespace orva::ui
