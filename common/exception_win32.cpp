/*
 * Supplies the Windows forms of the system-error helpers from FormatMessage, which allocates the
 * text buffer itself. Each buffer is freed with LocalFree, and the text loses its trailing line
 * break and blanks.
 */
#include <windows.h>

#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"

namespace orva::common {

namespace {
// System texts end in a line break (some in a blank too); a row or a message
// goes on after them, so none is kept.
template <class String> String TrimTrailingBreak(String text) {
    // Only trailing characters are removed, so "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// FormatMessageA's text without its line break.
std::string SystemMessageA(uint32_t code) {
    char* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a new buffer in the pointer, which is
    // why the address of buffer is passed, cast to the buffer type.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer)
            LocalFree(buffer);
        return fmt::format("Error 0x{:08X}", code);
    }
    // The length counts characters without a terminator, and the string is copied out before the
    // buffer is freed.
    std::string text(buffer, length);
    LocalFree(buffer);
    return TrimTrailingBreak(std::move(text));
}
} // namespace

// The code is printed in lowercase hex without padding, so 5 gives "Win32 error 0x5 (...)", while
// the fallback text pads to eight uppercase digits.
Win32Exception::Win32Exception(uint32_t code)
    : Exception(code, fmt::format("Win32 error 0x{:x} ({})", code, SystemMessageA(code))) {}

uint32_t LastSystemError() { return GetLastError(); }

std::string SystemErrorText(uint32_t code) { return SystemMessageA(code); }

std::wstring FormatSystemError(uint32_t code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer)
            LocalFree(buffer);
        return fmt::format(L"Error 0x{:08X}", code);
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    return TrimTrailingBreak(std::move(text));
}

} // namespace orva::common
