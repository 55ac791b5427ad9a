#include "ui/page_host.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

namespace orva::ui {

namespace {

// The page hosts of each thread, for that thread's message filter. Every
// dialog loop (DialogBox's, and a modeless dialog's call of IsDialogMessage)
// calls the filter with MSGF_DIALOGBOX before the dialog manager sees a
// message, which would otherwise take Ctrl+Tab for Tab.
struct ThreadHosts {
    std::vector<PageHost*> hosts;
    HHOOK filter = nullptr;
};
std::mutex listeningLock;
std::map<DWORD, ThreadHosts> listening;

std::vector<PageHost*> HostsOfThisThread() {
    const std::lock_guard<std::mutex> lock(listeningLock);
    const auto found = listening.find(GetCurrentThreadId());
    return found != listening.end() ? found->second.hosts : std::vector<PageHost*>{};
}

bool StillListening(PageHost* host) {
    const std::vector<PageHost*> hosts = HostsOfThisThread();
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

LRESULT CALLBACK PageKeyFilter(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && lParam != 0) {
        try {
            const MSG& message = *reinterpret_cast<const MSG*>(lParam);
            // A page switch may run code that adds or removes hosts.
            for (PageHost* host : HostsOfThisThread())
                if (StillListening(host) && host->TranslatePageKey(message))
                    return TRUE;
        } catch (const std::exception& error) {
            WindowProcedureFailed(error.what());
        } catch (...) {
            WindowProcedureFailed(nullptr);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ListenForPageKeys(PageHost* host) {
    const std::lock_guard<std::mutex> lock(listeningLock);
    auto& [hosts, filter] = listening[GetCurrentThreadId()];
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end())
        return;
    if (filter == nullptr)
        filter = SetWindowsHookExW(WH_MSGFILTER, PageKeyFilter, nullptr, GetCurrentThreadId());
    hosts.push_back(host);
}

void StopListening(PageHost* host) {
    const std::lock_guard<std::mutex> lock(listeningLock);
    const auto found = listening.find(GetCurrentThreadId());
    if (found == listening.end())
        return;
    auto& [hosts, filter] = found->second;
    hosts.erase(std::remove(hosts.begin(), hosts.end(), host), hosts.end());
    if (hosts.empty()) {
        if (filter != nullptr)
            UnhookWindowsHookEx(filter);
        listening.erase(found);
    }
}

bool KeyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

} // namespace

PageHost::~PageHost() {
    StopListening(this);
}

void PageHost::Attach(HWND tab) {
    tab_ = TabControl(tab);
    if (tab != nullptr) {
        SetWindowLongPtrW(tab, GWL_STYLE, GetWindowLongPtrW(tab, GWL_STYLE) | WS_CLIPCHILDREN);
        ListenForPageKeys(this);
    }
}

bool PageHost::TranslatePageKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || Count() == 0 || !IsWindow(tab_.hwnd()))
        return false;
    if (KeyDown(VK_MENU))
        return false;
    if (!KeyDown(VK_CONTROL))
        return message.wParam == VK_TAB && TranslateTab(message);
    int step = 0;
    switch (message.wParam) {
    case VK_TAB:
        step = KeyDown(VK_SHIFT) ? -1 : 1;
        break;
    case VK_NEXT:
        step = 1;
        break;
    case VK_PRIOR:
        step = -1;
        break;
    default:
        return false;
    }
    const HWND root = GetAncestor(tab_.hwnd(), GA_ROOT);
    if (message.hwnd == nullptr || (message.hwnd != root && !IsChild(root, message.hwnd)))
        return false;
    // A control that takes every key for itself keeps them.
    auto* asked = const_cast<MSG*>(&message);
    if (SendMessageW(message.hwnd, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(asked)) &
        DLGC_WANTMESSAGE)
        return false;
    const int count = Count();
    const int from = current_ < 0 ? 0 : current_;
    Select((from + step + count) % count, true);
    return true;
}

bool PageHost::TranslateTab(const MSG& message) {
    // The tab control holds the pages, so the dialog manager takes it for a
    // container (WS_EX_CONTROLPARENT) and walks into the page without
    // stopping on the strip. Tab puts the strip where a property sheet has
    // it: just before the current page's first control.
    const HWND tab = tab_.hwnd();
    const HWND root = GetAncestor(tab, GA_ROOT);
    const HWND page = Page(current_);
    const HWND focus = message.hwnd;
    if (page == nullptr || focus == nullptr || (focus != root && !IsChild(root, focus)))
        return false;
    // A control that takes Tab for itself keeps it.
    auto* asked = const_cast<MSG*>(&message);
    if (focus != tab &&
        SendMessageW(focus, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(asked)) &
            (DLGC_WANTTAB | DLGC_WANTMESSAGE))
        return false;
    const HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    if (first == nullptr || !(GetWindowLongPtrW(tab, GWL_STYLE) & WS_TABSTOP) ||
        !IsWindowEnabled(tab))
        return false;
    HWND to = nullptr;
    if (KeyDown(VK_SHIFT)) {
        if (focus == first)
            to = tab;
        else if (focus == tab)
            to = GetNextDlgTabItem(root, first, TRUE); // what was before the page
    } else {
        if (focus == tab)
            to = first;
        else if (GetNextDlgTabItem(root, focus, FALSE) == first)
            to = tab; // coming to the page, from before it or around the end
    }
    if (to == nullptr)
        return false;
    SendMessageW(root, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE);
    return true;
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
        const HWND focus = GetFocus();
        if (focus != nullptr && (focus == leaving || IsChild(leaving, focus)))
            SendMessageW(GetAncestor(tab_.hwnd(), GA_ROOT), WM_NEXTDLGCTL,
                         reinterpret_cast<WPARAM>(tab_.hwnd()), TRUE);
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
