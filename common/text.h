// Text helpers shared by every module.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva::common {

// printf-style formatting into a std::string (exception messages, trace lines).
std::string FormatPrintfV(const char* format, va_list args);
std::string FormatPrintf(const char* format, ...)
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Exception texts are narrow; the log shows them widened byte by byte, exactly as
// the program has always done (no code-page conversion).
std::wstring WidenBytes(std::string_view text);

// Explicit UTF-8 <-> wide conversions for text that leaves the program (files,
// the console, narrow messages that name a path). Invalid input becomes U+FFFD,
// except that ToUtf8 shows a byte FromPathBytes kept as "\xE9".
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// File names as the command line and a POSIX system give them: bytes that need
// not be UTF-8. Where wide characters have 32 bits, every byte that is not part
// of a valid UTF-8 sequence is kept as U+DC80..U+DCFF (a lone low surrogate,
// which no text holds), so ToPathBytes gives the very same bytes back. On
// Windows, whose names are UTF-16 and whose narrow words are UTF-8, these are
// FromUtf8 and ToUtf8.
std::wstring FromPathBytes(std::string_view bytes);
std::string ToPathBytes(std::wstring_view path);

// UTF-16 as Windows stores strings (device properties, saved logs). On Windows
// these copy; elsewhere they pair and split surrogates.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

// An endpoint as people write it: "HOST:PORT", an IPv6 address in brackets
// ("[fe80::1]:9100").
std::string HostPortText(std::string_view host, uint16_t port);
std::wstring HostPortText(std::wstring_view host, uint16_t port);

// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// Comparisons that ignore case, character by character (towlower).
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// Position of `needle` in `text` regardless of case, or npos.
size_t FindNoCase(std::wstring_view text, std::wstring_view needle);

} // namespace orva::common
