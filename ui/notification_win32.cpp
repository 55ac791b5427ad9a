/*
 * Turns system callbacks on pool threads into messages posted to a window. WaitNotification sets a
 * one-shot wait on a handle and posts when the handle is signalled; the window's handler must call
 * Rearm before the next wait. DeviceInterfaceNotification loads the Configuration Manager pair
 * from cfgmgr32.dll unless both are handed in, posts on each interface arrival or removal, and
 * frees the library in Unregister. Each object is its callback's context, so it must stay in place
 * while registered.
 */
#include "ui/notification.h"

namespace orva::ui {

bool WaitNotification::Register(HWND window, HANDLE handle, UINT message, WPARAM wParam) {
    // When a wait is already live, the window is null or destroyed, or the handle is null, nothing
    // is registered and the state is left as it was.
    if (wait_ != nullptr || window == nullptr || !IsWindow(window) || handle == nullptr)
        return false;
    window_ = window;
    handle_ = handle;
    message_ = message;
    wParam_ = wParam;
    return Rearm();
}

bool WaitNotification::Rearm() {
    // After Unregister window_ is null, so a handler that still calls Rearm starts no new wait.
    if (window_ == nullptr)
        return false;
    if (wait_ != nullptr) {
        // The wait of the last signal: it has posted (or is just returning).
        UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }
    HANDLE wait = nullptr;
    // WT_EXECUTEONLYONCE runs the callback at most once per registration, so no second post comes
    // before the handler has dealt with the handle; INFINITE means the wait never times out.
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

struct DeviceNoticeCallback {
    // Runs on a system thread: it only posts.
    static DWORD CALLBACK OnNotice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                   PCM_NOTIFY_EVENT_DATA, DWORD) {
        const auto* self = static_cast<const DeviceInterfaceNotification*>(context);
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
            action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
            PostMessageW(self->window_, self->message_, self->wParam_, 0);
        return ERROR_SUCCESS;
    }
};

bool DeviceInterfaceNotification::Register(HWND window, const GUID& interfaceClass, UINT message,
                                           WPARAM wParam, const DeviceNoticeApi& api) {
    if (handle_ != nullptr || window == nullptr || !IsWindow(window))
        return false;
    // If either pointer is missing, both are looked up in the library, which replaces the one that
    // was handed in.
    api_ = api;
    if (api_.registerNotification == nullptr || api_.unregisterNotification == nullptr) {
        // Looked up, not imported: a static import of a function the system
        // lacks keeps the whole program from loading.
        if (library_ == nullptr)
            library_ = LoadLibraryW(L"cfgmgr32.dll");
        if (library_ == nullptr)
            return false;
        api_.registerNotification = reinterpret_cast<decltype(api_.registerNotification)>(
            GetProcAddress(library_, "CM_Register_Notification"));
        api_.unregisterNotification = reinterpret_cast<decltype(api_.unregisterNotification)>(
            GetProcAddress(library_, "CM_Unregister_Notification"));
        if (api_.registerNotification == nullptr || api_.unregisterNotification == nullptr) {
            Unregister();
            return false;
        }
    }
    // These are set before the call because the system may call OnNotice as soon as the
    // registration exists, and OnNotice reads them through the context pointer.
    window_ = window;
    message_ = message;
    wParam_ = wParam;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = interfaceClass;
    HCMNOTIFICATION handle = nullptr;
    if (api_.registerNotification(&filter, this, &DeviceNoticeCallback::OnNotice, &handle) !=
            CR_SUCCESS ||
        handle == nullptr) {
        Unregister();
        return false;
    }
    handle_ = handle;
    return true;
}

void DeviceInterfaceNotification::Unregister() {
    if (handle_ != nullptr) {
        // The system waits for a callback that runs before it returns.
        api_.unregisterNotification(handle_);
        handle_ = nullptr;
    }
    window_ = nullptr;
    api_ = {};
    if (library_ != nullptr) {
        // The library is freed only after the unregister call has returned, since that function
        // lives in it. When the pointers were handed in, library_ stays null and nothing is freed.
        FreeLibrary(library_);
        library_ = nullptr;
    }
}

} // namespace orva::ui
