// The taskbar busy indicator. What the taskbar shows cannot be read back, so
// these check what can go wrong in the program: the indicator comes and
// goes without failing, whatever the thread's COM state and the window.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <thread>

#include "common/taskbar_progress.h"

using orva::common::TaskbarProgress;

namespace {

enum class Com { None, Apartment };

struct Case {
    const char* name;
    Com com;
    bool window;
    bool shows; // the indicator is on the taskbar while the object lives
};

// Wine has the taskbar list object and takes the state, as Windows does with a
// shell running. Without COM on the thread the object cannot be made.
const Case kCases[] = {
    {"no window, no COM", Com::None, false, false},
    {"no window, COM", Com::Apartment, false, false},
    {"window, no COM", Com::None, true, false},
    {"window, COM", Com::Apartment, true, true},
};

} // namespace

TEST(TaskbarProgressTest, ComesAndGoesInEveryThreadState) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A thread of its own for each case: its COM state is the case's.
        std::thread([&c] {
            if (c.com == Com::Apartment) {
                ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
            }
            HWND top = nullptr, child = nullptr;
            if (c.window) {
                top = CreateWindowExW(0, L"STATIC", L"busy", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
                ASSERT_NE(top, nullptr) << GetLastError();
                // The program passes a page, a child window; the button is its top-level's.
                child = CreateWindowExW(0, L"STATIC", L"page", WS_CHILD, 0, 0, 50, 50, top, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
                ASSERT_NE(child, nullptr) << GetLastError();
            }
            {
                TaskbarProgress busy(child);
                EXPECT_EQ(busy.Active(), c.shows);
            }
            if (top != nullptr)
                DestroyWindow(top);
            if (c.com == Com::Apartment)
                CoUninitialize();
        }).join();
    }
}
