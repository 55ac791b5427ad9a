// The operational log sink. Every long operation holds a shared reference to the
// one logger for as long as it runs.
#pragma once

#include <memory>
#include <string_view>

namespace orva::common {

// The level is also the row's icon in the log window.
enum class LogLevel : int { Info = 0, Success = 1, Warning = 2, Error = 3 };

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Show() = 0;
    virtual void Log(LogLevel level, std::wstring_view text) = 0;
    virtual void Clear() = 0;
};

using LoggerPtr = std::shared_ptr<ILogger>;

const wchar_t* LogLevelName(LogLevel level);

} // namespace orva::common
