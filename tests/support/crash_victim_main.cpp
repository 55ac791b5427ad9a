// Test helper: installs the crash handlers the way the utility does and then
// fails fatally in the way its argument names. Each thread that is about to fail
// first prints "thread ID". Getting to the end of main means the handlers let the
// failure through; that exits with 0, never 1.
// Usage: tm7xx-test-crash-victim thread-access-violation|two-threads|stack-overflow|
//                                thread-terminate|dialog-throw|subclass-throw
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <windows.h>

#include <commctrl.h>

#include "res/resource.h"
#include "logging/crash_dump.h"
#include "ui/dialog.h"
#include "ui/subclass.h"

namespace {

using orva::common::InstallProcessCrashHandlers;
using orva::common::InstallThreadCrashHandlers;

// The process ends without flushing anything: the line goes out at once.
void SayWhoFails() {
    std::printf("thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
}

void AccessViolation() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

volatile bool g_deeper = true;

// Each call keeps a page-sized frame the optimiser cannot fold away: the frame's
// address escapes, and the frame is still read after the inner call returns.
__attribute__((noinline)) int Recurse(int depth) {
    if (!g_deeper)
        return depth;
    volatile char frame[4096];
    __asm__ volatile("" : : "r"(frame) : "memory");
    frame[0] = static_cast<char>(depth);
    frame[1] = static_cast<char>(Recurse(depth + 1));
    return frame[0] + frame[1];
}

// Both threads wait for the other before they fail, so the two errors meet.
void TwoThreads() {
    std::atomic<int> ready{0};
    auto victim = [&ready] {
        SayWhoFails();
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        AccessViolation();
    };
    std::thread first(victim);
    std::thread second(victim);
    first.join();
    second.join();
}

// The firmware updater's way: only the thread installs its handlers.
void ThreadTerminate() {
    std::thread([] {
        InstallThreadCrashHandlers();
        SayWhoFails();
        throw std::runtime_error("nobody catches this");
    }).join();
}

// A dialog and a subclass whose handlers throw at WM_APP, as a page's handler
// with a fault would.
class ThrowingDialog : public orva::ui::DialogImpl {
public:
    ThrowingDialog() : DialogImpl(IDD_LOG_WINDOW) {}

protected:
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (message == WM_APP)
            throw std::runtime_error("a dialog handler failed");
        return DialogImpl::HandleMessage(message, wParam, lParam, result);
    }
};

class ThrowingSubclass : public orva::ui::Subclass {
protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_APP)
            throw 42; // not a std::exception
        return CallControl(message, wParam, lParam);
    }
};

// The main thread's way: its crash handlers, then its windows.
void ThrowInWindowProcedure(bool dialog) {
    InstallThreadCrashHandlers();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    ThrowingDialog window;
    ThrowingSubclass subclass;
    HWND target = nullptr;
    if (dialog) {
        target = window.Create(nullptr);
    } else {
        target = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (target != nullptr && !subclass.Attach(target))
            target = nullptr;
    }
    if (target == nullptr) {
        std::fprintf(stderr, "no window\n");
        return;
    }
    SayWhoFails();
    // Through the message loop, as the system delivers it.
    PostMessageW(target, WM_APP, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODE\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    InstallProcessCrashHandlers();
    if (std::strcmp(mode, "thread-access-violation") == 0) {
        InstallThreadCrashHandlers();
        std::thread([] {
            SayWhoFails();
            AccessViolation();
        }).join();
    } else if (std::strcmp(mode, "two-threads") == 0) {
        InstallThreadCrashHandlers();
        TwoThreads();
    } else if (std::strcmp(mode, "stack-overflow") == 0) {
        InstallThreadCrashHandlers();
        std::thread([] {
            SayWhoFails();
            std::printf("%d\n", Recurse(0));
        }).join();
    } else if (std::strcmp(mode, "thread-terminate") == 0) {
        ThreadTerminate();
    } else if (std::strcmp(mode, "dialog-throw") == 0) {
        ThrowInWindowProcedure(true);
    } else if (std::strcmp(mode, "subclass-throw") == 0) {
        ThrowInWindowProcedure(false);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    return 0;
}
