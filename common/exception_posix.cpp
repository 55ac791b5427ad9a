/*
 * Supplies the POSIX forms of the system-error helpers, all built on one errno-to-text conversion.
 */
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/exception.h"

namespace orva::common {

namespace {
std::string ErrnoText(uint32_t code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    // A missing or empty text falls back to the hex code; code 5 would give "Error 0x00000005".
    if (text == nullptr || *text == '\0')
        return fmt::format("Error 0x{:08X}", code);
    return text;
}
} // namespace

Win32Exception::Win32Exception(uint32_t code)
    : Exception(code, fmt::format("System error {} ({})", code, ErrnoText(code))) {}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

std::string SystemErrorText(uint32_t code) { return ErrnoText(code); }

std::wstring FormatSystemError(uint32_t code) { return FromUtf8(ErrnoText(code)); }

} // namespace orva::common
