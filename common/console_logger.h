// The command-line tool's logger: one row per line, "local time, level, text",
// written as UTF-8 to a stdio stream.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "common/logger.h"

namespace orva::common {

class ConsoleLogger : public ILogger {
public:
    explicit ConsoleLogger(std::FILE* out = stdout) : out_(out) {}

    void Show() override {}
    void Log(LogLevel level, std::wstring_view text) override;
    void Clear() override {}

    // The row as it is printed, without the line end (exposed for tests).
    static std::string FormatRow(LogLevel level, std::wstring_view text);

private:
    std::FILE* out_;
    std::mutex mutex_;
};

// "{:04}-{:02}-{:02} {:02}:{:02}:{:02}" of the current local time.
std::string LocalTimeStamp();

} // namespace orva::common
