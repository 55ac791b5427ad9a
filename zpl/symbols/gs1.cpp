/*
 * Parses GS1 element strings into AI and data pairs, from either the parenthesised human-readable
 * form or the raw form with a separator character, and builds the parenthesised form back from
 * pairs. The raw splitter uses Gs1AiLength to find how many leading digits form the AI, and
 * Gs1FixedDataLength to decide whether the data has a fixed count or runs to the next separator.
 * Both splitters clear `out` first and return false on bad input, which can leave the elements
 * already parsed in `out`.
 */
#include "zpl/symbols/gs1.h"

namespace TmZpl::symbols {

namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 unless both leading characters are digits; callers treat any negative value as no AI.
int TwoDigits(std::string_view s) {
    if (s.size() < 2 || !IsDigit(s[0]) || !IsDigit(s[1]))
        return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}
} // namespace

size_t Gs1AiLength(std::string_view digits) {
    int lead = TwoDigits(digits);
    if (lead < 0)
        return 0;
    size_t length = 0;
    // For example, "10ABC" has lead 10 and a 2-digit AI, while "3103..." has lead 31 and a 4-digit
    // AI. Leads not listed here, such as 05 or 50, keep length 0 and are refused.
    if (lead <= 4 || (lead >= 10 && lead <= 22) || lead == 30 || lead == 37 || lead >= 90)
        length = 2;
    else if ((lead >= 23 && lead <= 25) || (lead >= 40 && lead <= 42) || lead == 71)
        length = 3;
    else if ((lead >= 31 && lead <= 36) || lead == 39 || lead == 43 || lead == 70 || lead == 72 ||
             (lead >= 80 && lead <= 82))
        length = 4;
    if (length == 0 || digits.size() < length)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IsDigit(digits[i]))
            return 0;
    }
    return length;
}

size_t Gs1FixedDataLength(std::string_view ai) {
    int lead = TwoDigits(ai);
    // A lead of -1 falls to default, so it counts as variable length. For example, AI "01" takes
    // 14 data characters and "3103" takes 6.
    switch (lead) {
    case 0:
        return 18;
    case 1:
    case 2:
    case 3:
        return 14;
    case 4:
        return 16;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
        return 6;
    case 20:
        return 2;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
        return 6;
    case 41:
        return 13;
    default:
        return 0;
    }
}

bool SplitGs1Parenthesised(std::string_view text, std::vector<Gs1Element>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Empty or all-blank text fails here.
    if (i >= text.size() || text[i] != '(')
        return false;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (text[i] != '(')
            return false;
        // The AI ends at the first ')'. Its data runs to the next '(' with spaces removed, so
        // "(01) 0950 1101" gives the data "09501101".
        size_t close = text.find(')', i);
        if (close == std::string_view::npos)
            return false;
        Gs1Element e;
        e.ai = std::string(text.substr(i + 1, close - i - 1));
        if (e.ai.size() < 2 || e.ai.size() > 4)
            return false;
        for (char c : e.ai) {
            if (!IsDigit(c))
                return false;
        }
        i = close + 1;
        while (i < text.size() && text[i] != '(') {
            if (text[i] != ' ')
                e.data.push_back(text[i]);
            ++i;
        }
        out.push_back(std::move(e));
    }
    return !out.empty();
}

bool SplitGs1Raw(std::string_view raw, char separator, std::vector<Gs1Element>& out) {
    out.clear();
    size_t i = 0;
    while (i < raw.size()) {
        // A leading separator, or several in a row, is skipped.
        if (raw[i] == separator) {
            ++i;
            continue;
        }
        size_t aiLength = Gs1AiLength(raw.substr(i));
        if (aiLength == 0)
            return false;
        Gs1Element e;
        e.ai = std::string(raw.substr(i, aiLength));
        i += aiLength;
        size_t fixed = Gs1FixedDataLength(e.ai);
        if (fixed > 0) {
            // The fixed field must be whole: "01" followed by only 13 digits fails.
            if (raw.size() - i < fixed)
                return false;
            e.data = std::string(raw.substr(i, fixed));
            i += fixed;
        } else {
            // The separator that ends this field is consumed by the skip at the top of the loop.
            size_t end = raw.find(separator, i);
            if (end == std::string_view::npos)
                end = raw.size();
            e.data = std::string(raw.substr(i, end - i));
            i = end;
        }
        out.push_back(std::move(e));
    }
    return !out.empty();
}

std::string Gs1Text(const std::vector<Gs1Element>& elements) {
    std::string text;
    for (const Gs1Element& e : elements) {
        text += '(';
        text += e.ai;
        text += ')';
        text += e.data;
    }
    return text;
}

} // namespace TmZpl::symbols
