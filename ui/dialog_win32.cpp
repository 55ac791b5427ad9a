#include "ui/dialog.h"

#include <windowsx.h>

#include <exception>

namespace orva::ui {

HINSTANCE ResourceInstance() {
    return GetModuleHandleW(nullptr);
}

DialogImpl::~DialogImpl() {
    // A modeless window that outlives its object must not call back into it.
    // It can only be destroyed by its own thread; another thread's window is
    // left to that thread's end.
    if (HWND hwnd = hwnd_.exchange(nullptr)) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
            DestroyWindow(hwnd);
    }
}

INT_PTR DialogImpl::DoModal(HWND owner) {
    modal_ = true;
    const INT_PTR answer = DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), owner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return answer;
}

HWND DialogImpl::Create(HWND parent) {
    modal_ = false;
    return CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

void DialogImpl::End(INT_PTR result) {
    result_ = result;
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr)
        return;
    if (modal_)
        EndDialog(hwnd, result);
    else
        DestroyWindow(hwnd);
}

void WindowProcedureFailed(const char* what) noexcept {
    OutputDebugStringA("TM7xx: exception in a window procedure: ");
    OutputDebugStringA(what != nullptr ? what : "(not a std::exception)");
    OutputDebugStringA("\n");
    std::terminate();
}

INT_PTR CALLBACK DialogImpl::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return Dispatch(hwnd, message, wParam, lParam);
    } catch (const std::exception& error) {
        WindowProcedureFailed(error.what());
    } catch (...) {
        WindowProcedureFailed(nullptr);
    }
}

INT_PTR DialogImpl::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<DialogImpl*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<DialogImpl*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
    }
    if (self == nullptr)
        return FALSE;

    LRESULT result = 0;
    const bool handled = self->HandleMessage(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    if (!handled)
        return FALSE;
    switch (message) {
    // These few are answered by the return value itself, not DWLP_MSGRESULT.
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
        return static_cast<INT_PTR>(result);
    default:
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

bool DialogImpl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog(reinterpret_cast<HWND>(wParam)) ? TRUE : FALSE;
        return true;
    case WM_COMMAND:
        return OnCommand(GET_WM_COMMAND_ID(wParam, lParam), GET_WM_COMMAND_CMD(wParam, lParam),
                         GET_WM_COMMAND_HWND(wParam, lParam));
    case WM_NOTIFY:
        return OnNotify(static_cast<int>(wParam), *reinterpret_cast<NMHDR*>(lParam), result);
    case WM_SIZE:
        if (resizing_ && wParam != SIZE_MINIMIZED)
            ApplyResizeMap(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return true;
    case WM_GETMINMAXINFO: {
        auto& info = *reinterpret_cast<MINMAXINFO*>(lParam);
        if (resizing_)
            info.ptMinTrackSize = {minTrack_.cx, minTrack_.cy};
        OnGetMinMaxInfo(info);
        return true;
    }
    case WM_CLOSE:
        return OnClose();
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam), lParam);
    case WM_DESTROY:
        OnDestroy();
        return true;
    default:
        return false;
    }
}

void DialogImpl::InitResizing(std::span<const ResizeEntry> map, ClipChildren clip) {
    HWND hwnd = hwnd_.load();
    RECT client{}, window{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &window);
    initialClient_ = {client.right - client.left, client.bottom - client.top};
    minTrack_ = {window.right - window.left, window.bottom - window.top};
    if (clip == ClipChildren::Force)
        SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | WS_CLIPCHILDREN);

    resizeMap_.clear();
    for (const ResizeEntry& entry : map) {
        HWND control = GetDlgItem(hwnd, entry.id);
        if (control == nullptr)
            continue;
        RECT rect{};
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rect), 2);
        resizeMap_.push_back({entry, rect});
    }
    resizing_ = true;
}

void DialogImpl::ApplyResizeMap(int width, int height) {
    if (resizeMap_.empty())
        return;
    const int dx = width - initialClient_.cx;
    const int dy = height - initialClient_.cy;
    HWND hwnd = hwnd_.load();
    HDWP batch = BeginDeferWindowPos(static_cast<int>(resizeMap_.size()));
    for (const Placed& placed : resizeMap_) {
        RECT rect = placed.rect;
        const unsigned flags = placed.entry.flags;
        if (flags & MoveX)
            OffsetRect(&rect, dx, 0);
        if (flags & MoveY)
            OffsetRect(&rect, 0, dy);
        if (flags & SizeX)
            rect.right += dx;
        if (flags & SizeY)
            rect.bottom += dy;
        // A page may be given less room than its template asks for.
        rect.right = rect.right < rect.left ? rect.left : rect.right;
        rect.bottom = rect.bottom < rect.top ? rect.top : rect.bottom;
        HWND control = GetDlgItem(hwnd, placed.entry.id);
        if (batch != nullptr)
            batch =
                DeferWindowPos(batch, control, nullptr, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (batch != nullptr)
        EndDeferWindowPos(batch);
}

} // namespace orva::ui
