/*
 * Formats each log row as a local time stamp, a level name padded to seven columns and the text.
 * Warning and Error rows go to the problem stream and all others to the output stream. One mutex
 * guards the writes, the Error count and the last problem text.
 */
#include "common/console_logger.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "common/text.h"

namespace orva::common {

const wchar_t* LogLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return L"Info";
    case LogLevel::Success: return L"Success";
    case LogLevel::Warning: return L"Warning";
    case LogLevel::Error: return L"Error";
    }
    // Reached only for a value outside the four named levels, such as one cast from an int.
    return L"?";
}

std::string LocalTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
}

std::string ConsoleLogger::FormatRow(LogLevel level, std::wstring_view text) {
    // "{:<7}" pads to the length of "Warning", the longest name, so "Info" gets three blanks and
    // the texts line up.
    return fmt::format("{} {:<7} {}", LocalTimeStamp(), ToUtf8(LogLevelName(level)),
                       ToUtf8(text));
}

void ConsoleLogger::Log(LogLevel level, std::wstring_view text) {
    // The row is formatted before the lock is taken, so the locked section covers only the
    // counters and the writes.
    std::string row = FormatRow(level, text);
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE* stream = level == LogLevel::Warning || level == LogLevel::Error ? problems_ : out_;
    if (level == LogLevel::Error)
        ++errorRows_;
    if (level == LogLevel::Warning || level == LogLevel::Error)
        lastProblem_ = text;
    // The other stream first, so rows keep their order where both reach one screen.
    std::fflush(stream == out_ ? problems_ : out_);
    std::fputs(row.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

size_t ConsoleLogger::errorRows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorRows_;
}

std::wstring ConsoleLogger::lastProblem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastProblem_;
}

} // namespace orva::common
