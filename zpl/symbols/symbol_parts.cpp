/*
 * Reads a ^B command's parameters the way a printer does and supplies the layout helpers the
 * symbol encoders share. Every Params reader goes through Raw, so an index past the end and a
 * blank parameter both take the reader's fallback. LayoutLinear turns bar runs into Rects and
 * places one optional human-readable line either above or below the bars. DefaultMagnification
 * picks a module size from the printer resolution, and Gs1CheckDigit computes a modulo-10 check
 * digit.
 */
#include "zpl/symbols/symbol_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace TmZpl::symbols {

// An index past the end reads as an empty view, so a parameter that was never given behaves like
// one left blank. Spaces and tabs are trimmed at both ends, while CR and LF are trimmed only from
// the end.
std::string_view Params::Raw(size_t index) const {
    if (index >= params_.size())
        return {};
    std::string_view v = params_[index];
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

char Params::Orientation(size_t index, char fallback) const {
    std::string_view v = Raw(index);
    if (v.empty())
        return fallback;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v.front())));
    return (c == 'N' || c == 'R' || c == 'I' || c == 'B') ? c : fallback;
}

bool Params::YesNo(size_t index, bool fallback) const {
    std::string_view v = Raw(index);
    if (v.empty())
        return fallback;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v.front())));
    if (c == 'Y')
        return true;
    if (c == 'N')
        return false;
    return fallback;
}

// A sign with no digit after it, such as "-" or "+x", has no digits, so it returns the fallback
// instead of zero. For example, "-5" with low 1 gives 1 after clamping.
int32_t Params::Int(size_t index, int32_t fallback, int32_t low, int32_t high) const {
    std::string_view v = Raw(index);
    if (v.empty())
        return fallback;
    // A printer reads the leading digits and ignores the rest ("10.5" is 10).
    int64_t value = 0;
    size_t i = 0;
    bool negative = false;
    if (v[i] == '-' || v[i] == '+') {
        negative = v[i] == '-';
        ++i;
    }
    size_t digits = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
        // Once the value reaches 1e11, the remaining digits are still consumed but no longer
        // added. This keeps int64 from overflowing, and the clamp below still pulls the result
        // down to `high`.
        if (value < 100000000000LL)
            value = value * 10 + (v[i] - '0');
    }
    if (digits == 0)
        return fallback;
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, low, high));
}

char Params::Letter(size_t index, char fallback) const {
    std::string_view v = Raw(index);
    if (v.empty())
        return fallback;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(v.front())));
}

// Module 1 gives max(10, 9) = 10 dots, and module 3 gives 27 dots.
int32_t TextHeight(int32_t moduleWidth) {
    return std::max(10, 9 * moduleWidth);
}

void LayoutLinear(const std::vector<BarRun>& bars, int32_t width, int32_t barHeight,
                  TextPlace place, const std::string& text, int32_t moduleWidth, Symbol& out) {
    out.module = moduleWidth;
    // A line is drawn only when a place is chosen and the text is not empty. The gap between bars
    // and text is one module wide.
    int32_t textHeight = (place == TextPlace::None || text.empty()) ? 0 : TextHeight(moduleWidth);
    int32_t gap = textHeight > 0 ? moduleWidth : 0;
    // With moduleWidth 2 and the text above, textHeight is 18 and the gap is 2. The bars then
    // start at y 20 and barsBottom is 20 + barHeight.
    int32_t barsTop = place == TextPlace::Above ? textHeight + gap : 0;
    for (const BarRun& b : bars)
        out.bars.push_back(Rect{b.x, barsTop, b.w, barHeight});
    out.width = width;
    out.barsBottom = barsTop + barHeight;
    out.height = barsTop + barHeight;
    if (textHeight > 0) {
        int32_t y = place == TextPlace::Above ? 0 : out.barsBottom + gap;
        // The text cell spans the symbol's full width.
        out.texts.push_back(TextRun{text, 0, y, width, textHeight});
        out.height = std::max(out.height, y + textHeight);
    }
}

int32_t DefaultMagnification(int32_t dpi) {
    if (dpi <= 150)
        return 1;
    if (dpi <= 203)
        return 2;
    if (dpi <= 300)
        return 3;
    return 6;
}

// Digits only are expected. For "12": 2×3 + 1×1 = 7, and (10 − 7) % 10 = 3, which gives '3'. The
// outer % 10 turns a sum that is a multiple of 10 into '0'.
char Gs1CheckDigit(std::string_view digits) {
    // Weights 3, 1, 3, ... from the rightmost digit.
    int sum = 0;
    int weight = 3;
    for (size_t i = digits.size(); i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

} // namespace TmZpl::symbols
