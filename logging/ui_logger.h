// The program's one operational log: ILogger on top of the "Operational Log"
// window. Created once by the application module under shared ownership; the
// main dialog, the pages and every long operation hold copies of the reference.
#pragma once

#include "common/logger.h"
#include "logging/log_window.h"

namespace orva {

class UiLogger : public common::ILogger {
public:
    // All three may be called from any thread; before the log thread has made
    // the window, and after it has gone, they do nothing.
    void Show() override { window_.ShowWindowNow(); }
    void Log(common::LogLevel level, std::wstring_view text) override {
        window_.AddRow(level, text);
    }
    void Clear() override { window_.DeleteRows(); }

    CLogWindow& window() { return window_; }

private:
    CLogWindow window_;
};

} // namespace orva
