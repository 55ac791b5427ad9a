#include "zpl/tokenizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace TmZpl {

namespace {
// Bytes that are whole commands where a token is expected.
uint16_t ControlByteCode(uint8_t b) {
    switch (b) {
    case 0x02: return ZplCode('X', 'A');
    case 0x03: return ZplCode('X', 'Z');
    case 0x0F: return ZplCode('F', 'S');
    default: return 0;
    }
}
} // namespace

std::string_view TrimZpl(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsZplSpace(static_cast<uint8_t>(text[first])))
        ++first;
    while (last > first && IsZplSpace(static_cast<uint8_t>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

void ZplTokenizer::UpdateStops() {
    for (int b = 0; b < 256; ++b)
        stops_[b] = IsCaret(static_cast<uint8_t>(b)) || IsTilde(static_cast<uint8_t>(b));
}

ZplTokenizer::ZplTokenizer(std::string_view input) : input_(input) {
    UpdateStops();
    if (input_.size() > 2 && At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF)
        pos_ = 3;
}

bool ZplTokenizer::next() {
    if (exhausted_)
        return false;
    while (pos_ < input_.size() && IsZplSpace(At(pos_)))
        ++pos_;
    const uint8_t b = At(pos_);
    const bool caret = IsCaret(b);
    const bool tilde = IsTilde(b);
    if (!caret && !tilde) {
        if (const uint16_t code = ControlByteCode(b); code != 0) {
            current_ = ZplToken{input_.substr(pos_, 1), code, '^', delimiter()};
            ++pos_;
            return true;
        }
        exhausted_ = true; // a stray byte where a token should start ends the stream
        return false;
    }
    if (input_.size() - pos_ < 3) {
        exhausted_ = true;
        return false;
    }
    const char prefix = tilde ? '~' : '^';
    const uint16_t code = static_cast<uint16_t>((At(pos_ + 1) << 8) | At(pos_ + 2));
    if (code == ZplCode('C', 'C') || code == ZplCode('C', 'D') || code == ZplCode('C', 'T')) {
        if (input_.size() - pos_ < 4) {
            exhausted_ = true;
            return false;
        }
        const uint8_t setting = At(pos_ + 3);
        if (code == ZplCode('C', 'C'))
            caret_ = setting;
        else if (code == ZplCode('C', 'D'))
            delimiter_ = setting;
        else
            tilde_ = setting;
        UpdateStops();
        current_ = ZplToken{input_.substr(pos_, 4), code, prefix, delimiter()};
        pos_ += 4;
        return true;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input_.data());
    size_t end = pos_ + 3;
    while (end < input_.size() && !stops_[bytes[end]])
        ++end;
    current_ = ZplToken{TrimZpl(input_.substr(pos_, end - pos_)), code, prefix, delimiter()};
    pos_ = end;
    return true;
}

std::vector<ZplToken> Tokenize(std::string_view input) {
    std::vector<ZplToken> tokens;
    // Room for a command every 4 bytes: pages that stay unused cost nothing.
    tokens.reserve(input.size() / 4 + 4);
    ZplTokenizer tokenizer(input);
    while (tokenizer.next())
        tokens.push_back(tokenizer.current());
    return tokens;
}

std::string_view SkipFileMark(std::string_view bytes) {
    if (bytes.size() > 2 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
        static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    return bytes;
}

std::vector<ZplToken> TokenizeFile(std::string_view bytes) { return Tokenize(SkipFileMark(bytes)); }

ZplPieces SplitParams(std::string_view text, char delimiter, size_t limit) {
    ZplPieces pieces;
    if (text.empty()) {
        pieces.push_back({});
        return pieces;
    }
    size_t start = 0;
    size_t cuts = 0;
    while (cuts < limit) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos)
            break;
        pieces.push_back(TrimZpl(text.substr(start, at - start)));
        start = at + 1;
        ++cuts;
    }
    // A delimiter as the very last byte leaves no empty last piece.
    if (start < text.size() || cuts == 0)
        pieces.push_back(TrimZpl(text.substr(start)));
    return pieces;
}

namespace {
// Whether a number the reader found out of range was so for being tiny rather
// than huge. `number` is the text the reader took, sign included.
bool TooSmallForDouble(std::string_view number) {
    size_t i = 0;
    if (i < number.size() && (number[i] == '-' || number[i] == '+'))
        ++i;
    // The first significant digit stands for 10^(magnitude - 1).
    int64_t magnitude = 0;
    bool significant = false, point = false;
    for (; i < number.size(); ++i) {
        const char c = number[i];
        if (c == '.') {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        significant = significant || c != '0';
        if (!point && significant)
            ++magnitude; // a digit left of the point, from the first significant one
        else if (point && !significant)
            --magnitude; // a zero right of the point, before the first significant digit
    }
    // The exponent, saturated: it may have as many digits as the text holds.
    int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '-' || number[i] == '+'))
            negative = number[i++] == '-';
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    return !significant || magnitude + exponent <= 0;
}
} // namespace

std::optional<double> ParseNumber(std::string_view text) {
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    // Most parameters are short whole numbers: read those directly. Anything
    // with a fraction, an exponent or a name goes through the full reader.
    {
        size_t i = text.front() == '-' ? 1 : 0;
        const size_t digitsFrom = i;
        int64_t value = 0;
        while (i < text.size() && i - digitsFrom < 15 && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        const bool more = i < text.size() &&
                          (text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                           (text[i] >= '0' && text[i] <= '9'));
        if (i > digitsFrom && !more) {
            const double v = static_cast<double>(value);
            return digitsFrom == 1 ? -v : v;
        }
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end == text.data())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        // Too small for a double is as good as zero.
        if (TooSmallForDouble(std::string_view(text.data(), static_cast<size_t>(end - text.data()))))
            return negative ? -0.0 : 0.0;
        // Too large still is a number: far outside every range a caller checks.
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

namespace {
// Optional '-' (when allowed), then at least one decimal digit; the bytes after
// the digits are ignored. Values beyond [min, max] give nothing.
std::optional<int64_t> ParseDecimal(std::string_view text, bool allowSign, int64_t min, int64_t max) {
    size_t i = 0;
    bool negative = false;
    if (allowSign && i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    const size_t digitsFrom = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > max + (negative ? 1 : 0))
            return std::nullopt; // beyond the range: no need to read on
        ++i;
    }
    if (i == digitsFrom)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<int32_t> ParseInt(std::string_view text) {
    auto v = ParseDecimal(text, true, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
    return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

std::optional<uint32_t> ParseUInt(std::string_view text) {
    auto v = ParseDecimal(text, false, 0, std::numeric_limits<uint32_t>::max());
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

std::optional<uint8_t> ParseByte(std::string_view text) {
    auto v = ParseDecimal(text, false, 0, 255);
    return v ? std::optional<uint8_t>(static_cast<uint8_t>(*v)) : std::nullopt;
}

} // namespace TmZpl
