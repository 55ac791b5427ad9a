// Notifications that the system delivers on a thread of its own (a wait on a
// change notification handle, say), turned into a message posted to a window.
//
// The window must exist before the notification is registered, and the
// registration must end before the window goes: a post to a window that is
// not there yet (or any more) is lost, or worse, reaches another window that
// got the handle. So a dialog registers in OnInitDialog and unregisters in
// OnDestroy; Register refuses a window that does not exist.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>

namespace orva::ui {

class WaitNotification {
  public:
    WaitNotification() = default;
    ~WaitNotification() { Unregister(); }
    WaitNotification(const WaitNotification&) = delete;
    WaitNotification& operator=(const WaitNotification&) = delete;

    // When handle is signalled, a system wait thread posts message (with
    // wParam, lParam 0) to window, once; the window's handler calls Rearm when
    // it has dealt with the handle (reset it, read the change) to hear the next
    // one. False when window does not exist, when registered already, or when
    // the system refuses.
    bool Register(HWND window, HANDLE handle, UINT message, WPARAM wParam = 0);
    // Waits for the next signal again. The window's thread, from its handler.
    bool Rearm();
    // Ends the registration; waits for a post that is under way. Nothing is
    // posted after it returns. Call from OnDestroy, before the window goes.
    void Unregister();
    bool registered() const { return wait_ != nullptr; }

  private:
    static void CALLBACK OnSignalled(void* self, BOOLEAN timedOut);

    HWND window_ = nullptr;
    HANDLE handle_ = nullptr;
    UINT message_ = 0;
    WPARAM wParam_ = 0;
    HANDLE wait_ = nullptr;
};

// The Configuration Manager's notification pair (documented in cfgmgr32).
// Null members are looked up in cfgmgr32.dll when registering; tests hand in
// their own to play the system's part.
struct DeviceNoticeApi {
    CONFIGRET(WINAPI* registerNotification)
    (PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION) = nullptr;
    CONFIGRET(WINAPI* unregisterNotification)(HCMNOTIFICATION) = nullptr;
};

// Arrival and removal of device interfaces of one class (a printer plugged in or
// pulled out), turned into a message posted to a window. The system's
// registration call is looked up when registering: a system without it (Wine 8
// has none) simply delivers no notices, and Register says so.
class DeviceInterfaceNotification {
  public:
    DeviceInterfaceNotification() = default;
    ~DeviceInterfaceNotification() { Unregister(); }
    DeviceInterfaceNotification(const DeviceInterfaceNotification&) = delete;
    DeviceInterfaceNotification& operator=(const DeviceInterfaceNotification&) = delete;

    // For every arrival or removal of an interface of interfaceClass, a system
    // thread posts message with wParam and lParam 0 to window. False when
    // window does not exist, when registered already, or when the system has
    // no such notices or refuses.
    bool Register(HWND window, const GUID& interfaceClass, UINT message, WPARAM wParam,
                  const DeviceNoticeApi& api = {});
    // Ends the registration; a notice under way has been posted when it returns.
    void Unregister();
    bool registered() const { return handle_ != nullptr; }

  private:
    friend struct DeviceNoticeCallback; // the system's callback, in the source file

    HWND window_ = nullptr;
    UINT message_ = 0;
    WPARAM wParam_ = 0;
    HMODULE library_ = nullptr;
    DeviceNoticeApi api_;
    HCMNOTIFICATION handle_ = nullptr;
};

} // namespace orva::ui
