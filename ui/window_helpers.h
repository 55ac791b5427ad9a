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
