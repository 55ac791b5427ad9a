#include "ui/subclass.h"

#include <commctrl.h>

#include <exception>

#include "ui/dialog.h"

namespace orva::ui {

// The subclass id is the object itself: the system tells subclasses apart by
// procedure and id, and all of ours share the procedure, so two objects on one
// window stay two subclasses.
bool Subclass::Attach(HWND window) {
    if (hwnd_ != nullptr || window == nullptr)
        return false;
    if (!SetWindowSubclass(window, SubclassProc, reinterpret_cast<UINT_PTR>(this),
                           reinterpret_cast<DWORD_PTR>(this)))
        return false;
    hwnd_ = window;
    return true;
}

void Subclass::Detach() {
    if (hwnd_ == nullptr)
        return;
    RemoveWindowSubclass(hwnd_, SubclassProc, reinterpret_cast<UINT_PTR>(this));
    hwnd_ = nullptr;
}

LRESULT Subclass::CallControl(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefSubclassProc(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Subclass::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<Subclass*>(data);
    if (message == WM_NCDESTROY) {
        // The window is going: unhook before the last message, so the object is
        // free to live on (or not) without a dangling subclass.
        RemoveWindowSubclass(hwnd, SubclassProc, id);
        self->hwnd_ = nullptr;
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        WindowProcedureFailed(error.what());
    } catch (...) {
        WindowProcedureFailed(nullptr);
    }
}

} // namespace orva::ui
