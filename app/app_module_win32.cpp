#include "app/app_module.h"

#include <commctrl.h>
#include <objbase.h>

namespace orva {

TmAppModule::TmAppModule(HINSTANCE instance) : instance_(instance) {
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    // The cool bar and bar families (toolbar, status, tooltips), and the tab and
    // list view classes our dialogs are made of.
    controls.dwICC = ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    logger_ = std::make_shared<UiLogger>();
}

TmAppModule::~TmAppModule() {
    bool threadEnded = true;
    if (logThread_ != nullptr &&
        WaitForSingleObject(logThread_, 0) == static_cast<DWORD>(WAIT_TIMEOUT)) {
        // A thread that is still making its window gets that from the same
        // 1000 ms; the exit request needs the window.
        const ULONGLONG deadline = GetTickCount64() + 1000;
        CLogWindow& window = logger_->window();
        window.WaitCreated(1000);
        if (HWND hwnd = window.hwnd())
            PostMessageW(hwnd, WM_CLOSE, kLogWindowDestroyW, kLogWindowDestroyL);
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        threadEnded = WaitForSingleObject(logThread_, left) == WAIT_OBJECT_0;
    }
    if (logThread_ != nullptr) {
        CloseHandle(logThread_);
        logThread_ = nullptr;
    }
    if (comInitialised_)
        CoUninitialize();
    if (!threadEnded) {
        // The process is on its way out and a log thread that did not finish may
        // still be inside the window: keep the logger alive for it rather than
        // free it under its feet.
        new std::shared_ptr<UiLogger>(logger_);
    }
    logger_.reset();
}

bool TmAppModule::StartLogThread() {
    if (logThread_ != nullptr)
        return true;
    logThread_ = CreateThread(nullptr, 0, LogThreadMain, this, 0, nullptr);
    return logThread_ != nullptr;
}

DWORD WINAPI TmAppModule::LogThreadMain(void* module) {
    return RunLogWindowThread(static_cast<TmAppModule*>(module)->uiLogger().window());
}

} // namespace orva
