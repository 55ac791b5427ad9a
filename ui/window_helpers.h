// Small window helpers that every dialog may need.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace orva::ui {

// Centres a top-level window on its owner, or on the work area of the nearest
// monitor when it has none, keeping it inside that work area.
void CenterWindow(HWND hwnd);

// Where the keyboard focus went when a control that held it was disabled.
struct MovedFocus {
    HWND from = nullptr; // the control that was disabled
    HWND to = nullptr;   // where the focus went, or null when it stayed put
};

// Disables a control of a dialog. A disabled window cannot keep the focus, and
// the system would leave it with no window at all (the dialog would stop
// answering Esc and Tab): when the control or a window in it has the focus,
// the focus first moves to the next control of the top-level dialog, as Tab
// would move it.
MovedFocus DisableControl(HWND control);

// Enables a control again. When DisableControl took the focus away from it and
// the focus is still where it was put (or nowhere) in the active dialog, the
// control gets it back; a focus the user moved elsewhere stays.
void EnableControl(HWND control, const MovedFocus& moved = {});

// The common open dialog, explorer style and resizable, for a file that must
// exist: filter as the dialog takes it (pairs of texts, each ending in NUL),
// the extension added to a name typed without one. None when cancelled.
std::optional<std::wstring> AskOpenFilePath(HWND owner, const wchar_t* filter,
                                            const wchar_t* defaultExtension);

// The common save dialog, explorer style and resizable, proposing a name; it
// asks before overwriting and wants an existing folder. The buffer takes the
// longest path Windows allows. None when cancelled.
std::optional<std::wstring> AskSaveFilePath(HWND owner, const wchar_t* filter,
                                            const wchar_t* defaultExtension,
                                            std::wstring_view proposed);

} // namespace orva::ui
