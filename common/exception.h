// The exception family of the program. Every failure that leaves a module is
// one of these; the user-interface level catches Exception and logs what().
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "common/text.h"

namespace orva::common {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : message_(std::move(message)) {}
    Exception(uint32_t code, std::string message) : message_(std::move(message)), code_(code) {}

    // printf-style construction: Exception(Exception::Printf, "Bad value %d", 7).
    struct PrintfTag {};
    static constexpr PrintfTag Printf{};
    template <class... Args>
    Exception(PrintfTag, const char* format, Args&&... args)
        : message_(FormatPrintf(format, std::forward<Args>(args)...)) {}

    const char* what() const noexcept override {
        return message_.empty() ? "Exception" : message_.c_str();
    }
    uint32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

protected:
    void SetCode(uint32_t code) { code_ = code; }

private:
    std::string message_;
    uint32_t code_ = 0;
};

// A failed operating-system call. On Windows the code is a Win32 error code and
// the message reads "Win32 error 0x<code> (<system text>)"; on POSIX systems the
// code is an errno value and the message carries strerror's text.
class Win32Exception : public Exception {
public:
    explicit Win32Exception(uint32_t code);
};

// Failures of printer communication. A lone argument is the message itself; with
// more arguments it is a printf-style format.
class TmException : public Exception {
public:
    explicit TmException(std::string message) : Exception(std::move(message)) {}
    explicit TmException(const char* message) : Exception(std::string(message)) {}
    template <class A, class... Rest>
    TmException(const char* format, A&& first, Rest&&... rest)
        : Exception(Printf, format, std::forward<A>(first), std::forward<Rest>(rest)...) {}
};

// The calling thread's last system error (GetLastError or errno).
uint32_t LastSystemError();

// The system's message for a system or socket error code, exactly as the system
// gives it; "Error 0x{:08X}" when it has none.
std::string SystemErrorText(uint32_t code);
// The same as a wide string, for the lines the user reads (the removal
// transactions end their failure rows with it).
std::wstring FormatSystemError(uint32_t code);

} // namespace orva::common
