// Timing of the operational log window under load (Windows, or Wine): starts
// the log thread as the program does, logs ROWS rows (10,000 unless given)
// from this thread, and prints the mean time per row of each block of BLOCK
// rows (500 unless given): what the logging thread waits for. Then how long
// the window's thread still needed to take in the last rows (the wait of
// anyone who asks the window right after). Not a test:
// tools/log-window-bench.sh runs it.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <commctrl.h>

#include "app/app_module.h"
#include "res/resource.h"

int wmain(int argc, wchar_t** argv) {
    const int rows = argc > 1 ? _wtoi(argv[1]) : 10000;
    const int block = argc > 2 ? _wtoi(argv[2]) : 500;
    if (rows <= 0 || block <= 0) {
        std::fprintf(stderr, "usage: tm7xx-log-window-bench [ROWS [BLOCK]]\n");
        return 2;
    }
    orva::TmAppModule module(GetModuleHandleW(nullptr));
    if (!module.StartLogThread() || !module.uiLogger().window().WaitCreated(10000)) {
        std::fprintf(stderr, "no log window\n");
        return 1;
    }
    orva::UiLogger& log = module.uiLogger();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point blockStart = start;
    for (int i = 1; i <= rows; ++i) {
        // Texts of changing length, as real rows are.
        const std::wstring text = fmt::format(L"Row {}: sent {} bytes to printer {}", i,
                                              (i * 7919) % 100000, std::wstring(i % 23, L'x'));
        log.Log(orva::common::LogLevel::Info, text);
        if (i % block == 0 || i == rows) {
            const Clock::time_point now = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - blockStart).count();
            const int count = i % block == 0 ? block : i % block;
            std::printf("rows %6d..%6d: %8.3f ms a row\n", i - count + 1, i, ms / count);
            std::fflush(stdout);
            blockStart = now;
        }
    }
    const Clock::time_point logged = Clock::now();
    const double total = std::chrono::duration<double>(logged - start).count();
    std::printf("%d rows in %.2f s\n", rows, total);
    // Any question to the list view is answered only once every row is in.
    HWND list = GetDlgItem(log.window().hwnd(), IDC_LOG_LIST);
    const auto shown = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const double caughtUp =
        std::chrono::duration<double, std::milli>(Clock::now() - logged).count();
    std::printf("the window held all %d rows %.1f ms after the last Log\n", shown, caughtUp);
    return 0;
}
