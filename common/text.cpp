/*
 * Converts text between narrow bytes, UTF-8, UTF-16 and the platform's wide characters, and holds
 * small formatting and comparison helpers. Decoding keeps going past bad input: invalid sequences
 * turn into U+FFFD, except in the path-byte pair, which on 32-bit wide characters parks each stray
 * byte in a lone low surrogate and turns it back later. printf formatting tries a stack buffer
 * first and only allocates when the result does not fit.
 */
#include "common/text.h"

#include <cstdio>
#include <cwctype>
#include <vector>

namespace orva::common {

std::string FormatPrintfV(const char* format, va_list args) {
    if (format == nullptr)
        return {};
    // The first vsnprintf consumes the list, so it reads a copy and the original stays usable for
    // the second pass.
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // On a formatting error the format string itself comes back, unformatted.
    if (needed < 0)
        return format;
    // needed excludes the terminator: 255 characters fit the 256-byte buffer, 256 take the heap
    // path.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small, static_cast<size_t>(needed));
    // One extra byte for the terminator vsnprintf writes; the resize then drops it.
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
    return out;
}

std::string FormatPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatPrintfV(format, args);
    va_end(args);
    return out;
}

// Each byte keeps its value as a code unit: 0xE9 becomes U+00E9, whatever the code page.
std::wstring WidenBytes(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

namespace {
// Callers pass only code points up to U+10FFFF that are no surrogates; U+00E9 gives 0xC0|3 = C3,
// then 0x80|0x29 = A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// With 16-bit wide characters a code point above U+FFFF becomes a pair: U+1F600 minus 0x10000 is
// 0xF600, giving 0xD83D then 0xDE00.
void AppendWide(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}
} // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Only a high surrogate followed by a low one is joined; a lone half falls through to
            // the U+FFFD replacement below.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
                char32_t low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        if constexpr (sizeof(wchar_t) == 4) {
            // Checked before the surrogate replacement, so that a byte kept by FromPathBytes, such
            // as U+DCE9, shows as \xE9 and not as U+FFFD.
            if (cp >= 0xDC80 && cp <= 0xDCFF) { // a byte of a file name, shown
                static const char kHex[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(kHex[(cp >> 4) & 0xF]);
                out.push_back(kHex[cp & 0xF]);
                continue;
            }
        }
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

namespace {
// The length of the valid UTF-8 sequence at the start of `text` and its code
// point, or 0.
size_t ValidUtf8At(std::string_view text, char32_t& cp) {
    // Needs a non-empty text: the first byte is read without a check.
    const unsigned char c = static_cast<unsigned char>(text[0]);
    size_t extra;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    // A sequence cut off by the end of text counts as invalid here.
    if (extra >= text.size())
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 minimum for two bytes.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return extra + 1;
}
} // namespace

std::wstring FromPathBytes(std::string_view bytes) {
    if constexpr (sizeof(wchar_t) != 4) {
        return FromUtf8(bytes);
    } else {
        std::wstring out;
        out.reserve(bytes.size());
        size_t i = 0;
        while (i < bytes.size()) {
            char32_t cp = 0;
            const size_t n = ValidUtf8At(bytes.substr(i), cp);
            if (n == 0) {
                // Bytes below 0x80 always decode, so only 0x80..0xFF land here, as U+DC80..U+DCFF;
                // 0xE9 becomes U+DCE9.
                out.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
                ++i;
            } else {
                out.push_back(static_cast<wchar_t>(cp));
                i += n;
            }
        }
        return out;
    }
}

std::string ToPathBytes(std::wstring_view path) {
    if constexpr (sizeof(wchar_t) != 4) {
        return ToUtf8(path);
    } else {
        std::string out;
        out.reserve(path.size());
        for (const wchar_t c : path) {
            const char32_t cp = static_cast<char32_t>(c);
            // The inverse: U+DCE9 gives back the byte 0xE9, while other surrogates and values
            // beyond U+10FFFF become U+FFFD.
            if (cp >= 0xDC80 && cp <= 0xDCFF)
                out.push_back(static_cast<char>(cp - 0xDC00));
            else
                AppendUtf8(out, (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF ? 0xFFFD : cp);
        }
        return out;
    }
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A bad lead byte costs one U+FFFD and one byte of input.
            AppendWide(out, 0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) {
                ok = false;
                break;
            }
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A broken or cut-off sequence likewise advances just one byte, so its continuation bytes
        // are each judged again and each gives U+FFFD.
        if (!ok) {
            AppendWide(out, 0xFFFD);
            ++i;
            continue;
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // A well-formed but overlong, surrogate or out-of-range sequence is consumed whole and
        // gives a single U+FFFD.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            cp = 0xFFFD;
        AppendWide(out, cp);
        i += extra + 1;
    }
    return out;
}

std::u16string ToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t cp = static_cast<char32_t>(w);
        // Only 32-bit wide characters are split into pairs; values beyond U+10FFFF become U+FFFD.
        if (sizeof(wchar_t) > 2 && cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring FromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if constexpr (sizeof(wchar_t) > 2) {
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
        }
        // Unpaired surrogates are copied unchanged.
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    // towlower follows the current C locale, one code unit at a time, so surrogate pairs and
    // multi-character case mappings are not folded.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

size_t FindNoCase(std::wstring_view text, std::wstring_view needle) {
    if (needle.size() > text.size())
        return std::wstring_view::npos;
    // Tries each start position in turn; the first match wins, and an empty needle matches at 0.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, needle.size()), needle))
            return i;
    return std::wstring_view::npos;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HostPortText(std::string_view host, uint16_t port) {
    // Any colon counts as IPv6: host "fe80::1" with port 9100 gives "[fe80::1]:9100", while
    // "printer" gives "printer:9100".
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + std::to_string(port);
}

std::wstring HostPortText(std::wstring_view host, uint16_t port) {
    const bool v6 = host.find(L':') != std::wstring_view::npos;
    return (v6 ? L"[" : L"") + std::wstring(host) + (v6 ? L"]:" : L":") + std::to_wstring(port);
}

} // namespace orva::common
