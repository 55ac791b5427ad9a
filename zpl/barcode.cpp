#include "zpl/barcode.h"

#include <array>
#include <cstddef>

#include "zpl/code128_patterns.h"

namespace TmZpl {

// Widths in dots. Module widths come in as floats from ^BY; a printer truncates
// them, and the run stores seven bits. A width no int can hold (NaN, infinities,
// anything beyond 2^31) would be undefined to convert; every such finite float is
// a multiple of 128 anyway, so zero is what truncating would have kept.
uint8_t BarcodeDots(float width) {
    if (!(width > -2147483648.0f && width < 2147483648.0f))
        return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(width) & kWidthMask);
}

namespace {
uint8_t Dots(float width) { return BarcodeDots(width); }

uint8_t Bar(uint8_t dots) {
    return dots;
}
uint8_t Space(uint8_t dots) {
    return static_cast<uint8_t>(dots | kSpaceBit);
}

// Byte -> symbol value, -1 for a byte the symbology has no character for. Digits
// and capitals come first in both symbologies, then the others in the given order.
struct ValueTable {
    std::array<int8_t, 256> value{};
    constexpr explicit ValueTable(const char* others) {
        for (auto& v : value)
            v = -1;
        for (int8_t d = 0; d < 10; ++d)
            value[static_cast<uint8_t>('0' + d)] = d;
        for (int8_t c = 0; c < 26; ++c)
            value[static_cast<uint8_t>('A' + c)] = static_cast<int8_t>(10 + c);
        int8_t next = 36;
        for (const char* p = others; *p; ++p)
            value[static_cast<uint8_t>(*p)] = next++;
    }
    int operator[](char c) const { return value[static_cast<uint8_t>(c)]; }
};

// ---- Code 39 ---------------------------------------------------------------

// Bar, space, bar, ... nine elements; 'w' marks a wide one.
constexpr char kCode39[44][10] = {
    "nnnwwnwnn", "wnnwnnnnw", "nnwwnnnnw", "wnwwnnnnn", "nnnwwnnnw", // 0..4
    "wnnwwnnnn", "nnwwwnnnn", "nnnwnnwnw", "wnnwnnwnn", "nnwwnnwnn", // 5..9
    "wnnnnwnnw", "nnwnnwnnw", "wnwnnwnnn", "nnnnwwnnw", "wnnnwwnnn", // A..E
    "nnwnwwnnn", "nnnnnwwnw", "wnnnnwwnn", "nnwnnwwnn", "nnnnwwwnn", // F..J
    "wnnnnnnww", "nnwnnnnww", "wnwnnnnwn", "nnnnwnnww", "wnnnwnnwn", // K..O
    "nnwnwnnwn", "nnnnnnwww", "wnnnnnwwn", "nnwnnnwwn", "nnnnwnwwn", // P..T
    "wwnnnnnnw", "nwwnnnnnw", "wwwnnnnnn", "nwnnwnnnw", "wwnnwnnnn", // U..Y
    "nwwnwnnnn", "nwnnnnwnw", "wwnnnnwnn", "nwwnnnwnn", "nwnwnwnnn", // Z - . space $
    "nwnwnnnwn", "nwnnnwnwn", "nnnwnwnwn", "nwnnwnwnn",              // / + % *
};
constexpr int kCode39StartStop = 43;
constexpr ValueTable kCode39Values("-. $/+%*");

// ---- Code 93 ---------------------------------------------------------------

// Module counts of bar, space, bar, space, bar, space.
constexpr char kCode93[48][7] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", // 0..7
    "131211", "141111", "211113", "211212", "211311", "221112", "221211", "231111", // 8..F
    "112113", "112212", "112311", "122112", "132111", "111123", "111222", "111321", // G..N
    "121122", "131121", "212112", "212211", "211122", "211221", "221121", "222111", // O..V
    "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111", // W..$
    "112131", "113121", "211131", "121221", "312111", "311121", "122211", "111141", // /..stop
};
constexpr int kCode93StartStop = 47;
// The four shift characters are reached through bytes of their own: & ( ) and 0x91.
constexpr ValueTable kCode93Values("-. $/+%&()\x91");

// ---- Code 128 --------------------------------------------------------------

constexpr int kCodeC = 99, kCodeB = 100, kCodeA = 101;
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop128 = 106;

// Appends a symbol given as module counts; element 0 is a bar.
void AppendModules(std::vector<uint8_t>& run, const char (&pattern)[7],
                   const std::array<uint8_t, 5>& dots) {
    for (int j = 0; j < 6; ++j) {
        const uint8_t w = dots[static_cast<size_t>(pattern[j] - '0')];
        run.push_back(j % 2 == 0 ? Bar(w) : Space(w));
    }
}

// Dots for one to four modules, index = module count.
std::array<uint8_t, 5> ModuleDots(float narrow) {
    std::array<uint8_t, 5> dots{};
    for (int k = 1; k <= 4; ++k)
        dots[static_cast<size_t>(k)] = Dots(static_cast<float>(k) * narrow);
    return dots;
}

bool IsDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

bool DigitsFollow(const std::vector<uint8_t>& data, size_t pos, size_t count) {
    if (data.size() - pos < count)
        return false;
    for (size_t i = pos; i < pos + count; ++i)
        if (!IsDigit(data[i]))
            return false;
    return true;
}

// Symbol values after the start for automatic code sets. Bytes no set holds
// (128 and above) are dropped before anything looks at the data, so they neither
// change a code set decision nor take a checksum position.
std::vector<int> Code128Automatic(std::string_view text, int& start) {
    std::vector<uint8_t> data;
    data.reserve(text.size());
    for (char c : text)
        if (static_cast<uint8_t>(c) < 128)
            data.push_back(static_cast<uint8_t>(c));

    enum class Set { A, B, C };
    Set set;
    if (DigitsFollow(data, 0, 4)) {
        start = kStartC;
        set = Set::C;
    } else if (!data.empty() && data[0] < 32) {
        start = kStartA;
        set = Set::A;
    } else {
        start = kStartB;
        set = Set::B;
    }

    std::vector<int> values;
    values.reserve(data.size() + 8);
    size_t pos = 0;
    while (pos < data.size()) {
        const uint8_t b = data[pos];
        if (set != Set::C && DigitsFollow(data, pos, 4)) {
            values.push_back(kCodeC);
            set = Set::C;
            continue;
        }
        switch (set) {
        case Set::A:
            if (b < 96) {
                values.push_back(b < 32 ? b + 64 : b - 32);
                ++pos;
            } else {
                values.push_back(kCodeB);
                set = Set::B;
            }
            break;
        case Set::B:
            if (b > 31) {
                values.push_back(b - 32);
                ++pos;
            } else {
                values.push_back(kCodeA);
                set = Set::A;
            }
            break;
        case Set::C:
            if (DigitsFollow(data, pos, 2)) {
                values.push_back(10 * (b - '0') + (data[pos + 1] - '0'));
                pos += 2;
            } else if (b > 31) {
                values.push_back(kCodeB);
                set = Set::B;
            } else {
                values.push_back(kCodeA);
                set = Set::A;
            }
            break;
        }
    }
    return values;
}

// Code set B only: bytes 32..127. Anything else has no symbol there and is left
// out, so the checksum weights count only what is drawn.
std::vector<int> Code128SetB(std::string_view text) {
    std::vector<int> values;
    values.reserve(text.size());
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b >= 32 && b < 128)
            values.push_back(b - 32);
    }
    return values;
}

} // namespace

// ---- Code 39 ---------------------------------------------------------------

Barcode39::Barcode39(std::optional<char> orientation, std::optional<int32_t> height,
                     InterpretationLine interpretation, bool checkDigit)
    : Barcode1D('3', orientation, height, interpretation), checkDigit(checkDigit) {}

std::vector<uint8_t> Barcode39::Encode(std::string_view data, float narrow, float wide) const {
    const uint8_t n = Dots(narrow), w = Dots(wide);
    std::vector<uint8_t> run;
    run.reserve((data.size() + 3) * 10);
    // Every character is followed by its narrow gap, the stop character too.
    auto append = [&](int value) {
        const char* pattern = kCode39[value];
        for (int j = 0; j < 9; ++j) {
            const uint8_t dots = pattern[j] == 'w' ? w : n;
            run.push_back(j % 2 == 0 ? Bar(dots) : Space(dots));
        }
        run.push_back(Space(n));
    };

    append(kCode39StartStop);
    int sum = 0; // kept reduced: field data has no length limit
    for (char c : data) {
        const int value = kCode39Values[c];
        if (value < 0)
            continue;
        append(value);
        sum = (sum + value) % 43;
    }
    if (checkDigit)
        append(sum);
    append(kCode39StartStop);
    return run;
}

// ---- Code 93 ---------------------------------------------------------------

Barcode93::Barcode93(std::optional<char> orientation, std::optional<int32_t> height,
                     InterpretationLine interpretation)
    : Barcode1D('A', orientation, height, interpretation) {}

std::vector<uint8_t> Barcode93::Encode(std::string_view data, float narrow, float wide) const {
    std::vector<int> values;
    values.reserve(data.size() + 2);
    for (char c : data)
        if (const int value = kCode93Values[c]; value >= 0)
            values.push_back(value);

    // Two check characters, weighted from the right: C cycles 1..20 over the data,
    // K cycles 1..15 over the data and C, with C at weight 1.
    // Both sums are kept reduced so that no length of data can overflow them.
    int c = 0;
    for (size_t i = 0; i < values.size(); ++i)
        c = (c + values[values.size() - 1 - i] * static_cast<int>(i % 20 + 1)) % 47;
    int k = c;
    for (size_t i = 0; i < values.size(); ++i)
        k = (k + values[values.size() - 1 - i] * static_cast<int>((i + 1) % 15 + 1)) % 47;
    values.push_back(c);
    values.push_back(k);

    const std::array<uint8_t, 5> dots = ModuleDots(narrow);
    std::vector<uint8_t> run;
    run.reserve((values.size() + 2) * 6 + 1);
    AppendModules(run, kCode93[kCode93StartStop], dots);
    for (int value : values)
        AppendModules(run, kCode93[value], dots);
    AppendModules(run, kCode93[kCode93StartStop], dots);
    run.push_back(Bar(dots[1])); // termination bar
    return run;
}

// ---- Code 128 --------------------------------------------------------------

Barcode128::Barcode128(std::optional<char> orientation, std::optional<int32_t> height,
                       InterpretationLine interpretation, bool checkDigit, uint8_t mode)
    : Barcode1D('C', orientation, height, interpretation), checkDigit(checkDigit), mode(mode) {}

std::vector<uint8_t> Barcode128::Encode(std::string_view data, float narrow, float wide) const {
    int start = kStartB;
    const std::vector<int> values = mode == 'A' ? Code128Automatic(data, start) : Code128SetB(data);

    int sum = start % 103; // reduced as it goes, so that long data cannot overflow it
    for (size_t i = 0; i < values.size(); ++i)
        sum = (sum + values[i] * static_cast<int>((i + 1) % 103)) % 103;

    const std::array<uint8_t, 5> dots = ModuleDots(narrow);
    std::vector<uint8_t> run;
    run.reserve((values.size() + 3) * 6 + 1);
    AppendModules(run, kCode128Patterns[start], dots);
    for (int value : values)
        AppendModules(run, kCode128Patterns[value], dots);
    AppendModules(run, kCode128Patterns[sum], dots);
    AppendModules(run, kCode128Patterns[kStop128], dots);
    run.push_back(Bar(dots[2])); // the stop character's closing bar
    return run;
}

} // namespace TmZpl
