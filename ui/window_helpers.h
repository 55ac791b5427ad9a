// Small window helpers that every dialog may need.
#pragma once

#include <windows.h>

namespace orva::ui {

// Centres a top-level window on its owner, or on the work area of the nearest
// monitor when it has none, keeping it inside that work area.
void CenterWindow(HWND hwnd);

} // namespace orva::ui
