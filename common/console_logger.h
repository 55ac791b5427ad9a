// The command-line tool's logger: one row per line, "local time, level, text",
// written as UTF-8 to a stdio stream. Warning and Error rows may go to a
// stream of their own (standard error), so that a pipe of the output still
// shows the person at the terminal what went wrong.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "common/logger.h"

namespace orva::common {

class ConsoleLogger : public ILogger {
public:
  explicit ConsoleLogger(std::FILE* out = stdout) : out_(out), problems_(out) {}
  ConsoleLogger(std::FILE* out, std::FILE* problems) : out_(out), problems_(problems) {}

  void Show() override {}
  void Log(LogLevel level, std::wstring_view text) override;
  void Clear() override {}

  // The row as it is printed, without the line end (exposed for tests).
  static std::string FormatRow(LogLevel level, std::wstring_view text);

  // How many Error rows were logged so far.
  size_t errorRows() const;
  // The text of the last Warning or Error row (empty when there was none).
  std::wstring lastProblem() const;

private:
    std::FILE* out_;
    std::FILE* problems_;
    size_t errorRows_ = 0;
    std::wstring lastProblem_;
    mutable std::mutex mutex_;
};

// "{:04}-{:02}-{:02} {:02}:{:02}:{:02}" of the current local time.
std::string LocalTimeStamp();

} // namespace orva::common
