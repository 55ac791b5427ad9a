#include "ui/notification.h"

namespace orva::ui {

bool WaitNotification::Register(HWND window, HANDLE handle, UINT message, WPARAM wParam) {
    if (wait_ != nullptr || window == nullptr || !IsWindow(window) || handle == nullptr)
        return false;
    window_ = window;
    handle_ = handle;
    message_ = message;
    wParam_ = wParam;
    return Rearm();
}

bool WaitNotification::Rearm() {
    if (window_ == nullptr)
        return false;
    if (wait_ != nullptr) {
        // The wait of the last signal: it has posted (or is just returning).
        UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, handle_, OnSignalled, this, INFINITE,
                                     WT_EXECUTEONLYONCE))
        return false;
    wait_ = wait;
    return true;
}

void WaitNotification::Unregister() {
    if (wait_ != nullptr) {
        // INVALID_HANDLE_VALUE: return only once a callback that runs has ended.
        UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }
    window_ = nullptr;
    handle_ = nullptr;
}

void CALLBACK WaitNotification::OnSignalled(void* context, BOOLEAN timedOut) {
    auto* self = static_cast<WaitNotification*>(context);
    if (!timedOut)
        PostMessageW(self->window_, self->message_, self->wParam_, 0);
}

} // namespace orva::ui
