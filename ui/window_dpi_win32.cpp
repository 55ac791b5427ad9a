/*
 * Implements the DPI queries by looking up user32's per-DPI exports by name at run time and
 * falling back to the older system-DPI calls when an export is absent or returns zero. UserExport
 * fetches one export, DpiCalls holds all five and Calls builds that set once on first use.
 * WindowDpi falls back to SystemDpi, which falls back to the screen device context, so each query
 * still yields a positive DPI on a system without the exports.
 */
#include "ui/window_dpi.h"

namespace orva::ui {

namespace {

// Null when the module handle or the export is missing; every caller tests the pointer before
// calling through it.
template <typename Function> Function UserExport(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 != nullptr
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
               : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS,
                                                   DIALOG_DPI_CHANGE_BEHAVIORS);

// The calls, looked up once (a function-local static is initialised once,
// whichever thread gets there first).
struct DpiCalls {
    GetDpiForWindowFn getDpiForWindow = UserExport<GetDpiForWindowFn>("GetDpiForWindow");
    GetDpiForSystemFn getDpiForSystem = UserExport<GetDpiForSystemFn>("GetDpiForSystem");
    GetSystemMetricsForDpiFn getSystemMetricsForDpi =
        UserExport<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    AdjustWindowRectExForDpiFn adjustWindowRectExForDpi =
        UserExport<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    SetDialogDpiChangeBehaviorFn setDialogDpiChangeBehavior =
        UserExport<SetDialogDpiChangeBehaviorFn>("SetDialogDpiChangeBehavior");
};

const DpiCalls& Calls() {
    static const DpiCalls calls;
    return calls;
}

// The screen's vertical logical pixels per inch, or kDefaultDpi when no device context is obtained
// or the value is not positive; the context is released only when one was obtained.
int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDefaultDpi;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDefaultDpi;
}

} // namespace

int SystemDpi() {
    if (Calls().getDpiForSystem != nullptr)
        if (const UINT dpi = Calls().getDpiForSystem(); dpi != 0)
            return static_cast<int>(dpi);
    return ScreenDpi();
}

int WindowDpi(HWND window) {
    if (Calls().getDpiForWindow != nullptr && window != nullptr)
        if (const UINT dpi = Calls().getDpiForWindow(window); dpi != 0)
            return static_cast<int>(dpi);
    // A null window, a missing export or a zero answer all end in the system DPI.
    return SystemDpi();
}

int SystemMetricForDpi(int index, int dpi) {
    if (Calls().getSystemMetricsForDpi != nullptr)
        return Calls().getSystemMetricsForDpi(index, static_cast<UINT>(dpi));
    // Without the export, the metric at the system DPI is handed to ScaleForDpi together with the
    // wanted and the system DPI.
    return ScaleForDpi(GetSystemMetrics(index), dpi, SystemDpi());
}

RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle, int dpi) {
    RECT rect = client;
    const bool adjusted =
        Calls().adjustWindowRectExForDpi != nullptr &&
        Calls().adjustWindowRectExForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi));
    if (!adjusted) {
        // The client rectangle is restored before the fallback, so the older call starts from it
        // whatever the failed call left in rect; that call ignores dpi.
        rect = client;
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return rect;
}

void TakeOverDialogDpiScaling(HWND dialog) {
    // Without the export the dialog manager keeps its own DPI-change behaviour.
    if (Calls().setDialogDpiChangeBehavior != nullptr)
        Calls().setDialogDpiChangeBehavior(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

} // namespace orva::ui
