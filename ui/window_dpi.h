// The DPI of windows, and the system calls that take a DPI.
//
// The program is per-monitor DPI aware (v2): each top-level window follows the
// DPI of the monitor it is on, and lays itself out again when it changes
// (DialogImpl, on WM_DPICHANGED). The calls made for a given DPI came with
// later versions of Windows 10 and are missing from older systems and from
// Wine; they are looked up at run time (a static import of a missing export
// would keep the program from loading at all), and each falls back to its
// system-DPI form, which is right wherever every monitor has the system DPI.
#pragma once

#include <windows.h>

#include "ui/dpi.h"

namespace orva::ui {

// The DPI the system's metrics and fonts are made for (the primary monitor's
// when the program started).
int SystemDpi();

// The DPI of a window: of its monitor for a top-level window, of its top-level
// window for a child.
int WindowDpi(HWND window);

// GetSystemMetrics at dpi.
int SystemMetricForDpi(int index, int dpi);

// The window rectangle for a client rectangle at dpi (frame and caption sized
// for it).
RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle, int dpi);

// Keeps the dialog manager from scaling a dialog on its own when its DPI
// changes: our dialogs lay themselves out from their templates, and a second
// scaling by the system would scale them twice.
void TakeOverDialogDpiScaling(HWND dialog);

} // namespace orva::ui
