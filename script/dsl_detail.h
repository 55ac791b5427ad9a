// Lexical helpers shared by the parser and the option command. The script is
// bytes; letters and digits are ASCII, spaces are those of the C locale.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace orva::common::dsl {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

inline char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Unsigned decimal digits from the start, up to the first non-digit. Text that
// does not start with a digit, and a value that does not fit, read as 0.
template <class T> T ReadNumber(std::string_view s) {
    T value = 0;
    for (char c : s) {
        if (!IsDigit(c))
            break;
        const T digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10)
            return 0;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

} // namespace orva::common::dsl
