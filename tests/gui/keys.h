// Presses keys in a modeless dialog as a user would: the key messages go to the
// window that has the focus and through the dialog's own loop (IsDialogMessage,
// else TranslateMessage and DispatchMessage), with Ctrl and Shift held in the
// thread's keyboard state. A dialog that lost the focus gets nothing, as it
// would get nothing from the keyboard.
#pragma once

#include <windows.h>

namespace orva::test {

enum KeyModifiers : unsigned {
    kNoModifier = 0,
    kCtrl = 1,
    kShift = 2,
};

// Runs the dialog's loop over whatever is waiting in the thread's queue.
inline void PumpDialog(HWND dialog) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsWindow(dialog) && IsDialogMessageW(dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

inline void PressKey(HWND dialog, UINT key, unsigned modifiers = kNoModifier) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    BYTE held[256];
    CopyMemory(held, state, sizeof(held));
    const BYTE ctrl = (modifiers & kCtrl) ? 0x80 : 0;
    const BYTE shift = (modifiers & kShift) ? 0x80 : 0;
    held[VK_CONTROL] = held[VK_LCONTROL] = ctrl;
    held[VK_SHIFT] = held[VK_LSHIFT] = shift;
    SetKeyboardState(held);

    // F10 is a system key: it comes as WM_SYSKEYDOWN, which the dialog
    // manager passes on to the window.
    const bool system = key == VK_F10;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    const HWND focus = GetFocus();
    PostMessageW(focus, system ? WM_SYSKEYDOWN : WM_KEYDOWN, key, scan | 1);
    PumpDialog(dialog);
    PostMessageW(focus, system ? WM_SYSKEYUP : WM_KEYUP, key, scan | 1 | 0xC0000000);
    PumpDialog(dialog);

    SetKeyboardState(state);
}

// Whether the window with the focus is the dialog or one of its windows.
inline bool FocusInside(HWND dialog) {
    const HWND focus = GetFocus();
    return focus != nullptr && (focus == dialog || IsChild(dialog, focus));
}

} // namespace orva::test
