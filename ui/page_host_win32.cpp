#include "ui/page_host.h"

namespace orva::ui {

void PageHost::Attach(HWND tab) {
    tab_ = TabControl(tab);
    if (tab != nullptr)
        SetWindowLongPtrW(tab, GWL_STYLE, GetWindowLongPtrW(tab, GWL_STYLE) | WS_CLIPCHILDREN);
}

void PageHost::AddPage(HWND page, int image) {
    // The resource compiler gives every template with a caption the caption
    // style; on a page the caption is the tab's text, never a title bar.
    const LONG_PTR style = GetWindowLongPtrW(page, GWL_STYLE);
    if (style & (WS_CAPTION | WS_THICKFRAME)) {
        SetWindowLongPtrW(page, GWL_STYLE, style & ~(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
        SetWindowPos(page, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    pages_.push_back(page);
    wchar_t text[260] = {};
    GetWindowTextW(page, text, 260);
    tab_.InsertItem(tab_.ItemCount(), text, image);
    const RECT area = tab_.DisplayRect();
    SetWindowPos(page, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND PageHost::Page(int index) const {
    return index >= 0 && index < Count() ? pages_[static_cast<size_t>(index)] : nullptr;
}

LRESULT PageHost::SendPageNotify(HWND page, int code) const {
    PSHNOTIFY notify{};
    notify.hdr.hwndFrom = tab_.hwnd();
    notify.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(tab_.hwnd()));
    notify.hdr.code = static_cast<UINT>(code);
    return SendMessageW(page, WM_NOTIFY, notify.hdr.idFrom, reinterpret_cast<LPARAM>(&notify));
}

bool PageHost::CurrentPageConsents() const {
    HWND page = Page(current_);
    return page == nullptr || SendPageNotify(page, PSN_KILLACTIVE) == 0;
}

bool PageHost::Select(int index, bool ask) {
    if (index < 0 || index >= Count())
        return false;
    if (ask && !CurrentPageConsents())
        return false;
    if (HWND leaving = Page(current_)) {
        EnableWindow(leaving, FALSE);
        ShowWindow(leaving, SW_HIDE);
    }
    tab_.SetCurSel(index);
    current_ = index;
    HWND entering = Page(index);
    SendPageNotify(entering, PSN_SETACTIVE);
    EnableWindow(entering, TRUE);
    ShowWindow(entering, SW_SHOW);
    return true;
}

void PageHost::LayoutPages() const {
    const RECT area = tab_.DisplayRect();
    for (HWND page : pages_)
        SetWindowPos(page, nullptr, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool PageHost::HandleNotify(const NMHDR& header, LRESULT& result) {
    if (header.hwndFrom != tab_.hwnd())
        return false;
    switch (header.code) {
    case TCN_SELCHANGING:
        // Nonzero stops the tab control from changing its selection.
        result = CurrentPageConsents() ? FALSE : TRUE;
        return true;
    case TCN_SELCHANGE:
        Select(tab_.CurSel(), false);
        result = 0;
        return true;
    default:
        return false;
    }
}

// Pages.

bool PageDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // Pages are white, whatever the dialog colour of the theme.
        result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        if (message == WM_CTLCOLORSTATIC)
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
        return true;
    case WM_NOTIFY: {
        const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
        if (header.code == static_cast<UINT>(PSN_SETACTIVE)) {
            OnSetActive();
            result = 0;
            return true;
        }
        if (header.code == static_cast<UINT>(PSN_KILLACTIVE)) {
            result = OnKillActive() ? TRUE : FALSE;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return DialogImpl::HandleMessage(message, wParam, lParam, result);
}

} // namespace orva::ui
