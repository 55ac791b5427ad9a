#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "zpl/barcode.h"

#ifdef TM7XX_HAVE_ZINT
#include <zint.h>
#endif

using namespace TmZpl;

namespace {

const Barcode39 kCode39(std::nullopt, std::nullopt, InterpretationLine::None, false);
const Barcode39 kCode39Check(std::nullopt, std::nullopt, InterpretationLine::None, true);
const Barcode93 kCode93(std::nullopt, std::nullopt, InterpretationLine::None);
const Barcode128 kCode128B(std::nullopt, std::nullopt, InterpretationLine::None, false, 'N');
const Barcode128 kCode128Auto(std::nullopt, std::nullopt, InterpretationLine::None, false, 'A');

// Element widths of a run, after checking that it alternates bar, space, bar, ...
std::vector<int> Widths(const std::vector<uint8_t>& run) {
    std::vector<int> widths;
    for (size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ((run[i] & kSpaceBit) != 0, i % 2 == 1) << "element " << i;
        widths.push_back(run[i] & kWidthMask);
    }
    return widths;
}

// Widths written the way the symbology tables are: digits are module counts,
// n and w a narrow or wide Code 39 element; spaces only separate symbols.
std::vector<int> Expected(std::string_view modules, float narrow, float wide) {
    std::vector<int> widths;
    for (char c : modules) {
        if (c == 'n')
            widths.push_back(static_cast<int>(narrow));
        else if (c == 'w')
            widths.push_back(static_cast<int>(wide));
        else if (c >= '1' && c <= '4')
            widths.push_back(static_cast<int>(static_cast<float>(c - '0') * narrow));
    }
    return widths;
}

} // namespace

// Each case is worked out by hand from the symbology's tables; the comment under
// it names the symbols. Code 39 symbols carry their trailing narrow gap.
TEST(BarcodeTest, EncodesWorkedExamples) {
    struct Case {
        const char* name;
        const Barcode& code;
        std::string_view data;
        float narrow, wide;
        const char* modules;
    };
    const Case cases[] = {
        {"39 AB, module 2, ratio 3", kCode39, "AB", 2, 6,
         "nwnnwnwnnn wnnnnwnnwn nnwnnwnnwn nwnnwnwnnn"},
        // start, A, B, stop
        {"39 skips lower case", kCode39, "ab", 1, 3, "nwnnwnwnnn nwnnwnwnnn"},
        {"39 check digit of A is A", kCode39Check, "A", 1, 3,
         "nwnnwnwnnn wnnnnwnnwn wnnnnwnnwn nwnnwnwnnn"},
        {"39 check digit of empty data is 0", kCode39Check, "", 1, 2.5f,
         "nwnnwnwnnn nnnwwnwnnn nwnnwnwnnn"},
        {"93 A", kCode93, "A", 1, 3, "111141 211113 211113 221121 111141 1"},
        // start, A, C = 10 (A), K = 10 x 2 + 10 x 1 = 30 (U), stop, termination bar
        {"93 with 25 characters", kCode93, "ABCDEFGHIJKLMNOPQRSTUVWXY", 1, 3,
         "111141 211113 211212 211311 221112 221211 231111 112113 112212 112311 122112 "
         "132111 111123 111222 111321 121122 131121 212112 212211 211122 211221 221121 "
         "222111 112122 112221 122121 312111 111123 111141 1"},
        // C weights 20..1 over B..U, then 1..5 over V..Y back to A:
        // C = 44, the (%) shift; K with weights 1..15 from C leftwards = 21 (L).
        {"128 set B, A1", kCode128B, "A1", 1, 3, "211214 111323 123221 141221 233111 2"},
        // Start B, 33, 17, check (104 + 33 + 34) mod 103 = 68, stop, final bar
        {"128 auto, 12345678", kCode128Auto, "12345678", 1, 3,
         "211232 112232 131123 331121 241112 133121 233111 2"},
        // Start C, 12, 34, 56, 78, check (105 + 12 + 68 + 168 + 312) mod 103 = 47
        {"128 auto, AB1234", kCode128Auto, "AB1234", 1, 3,
         "211214 111323 131123 113141 112232 131123 411131 233111 2"},
        // Start B, A, B, Code C, 12, 34, check (104 + 33 + 68 + 297 + 48 + 170) mod 103 = 102
        {"128 auto, 123 stays in set B", kCode128Auto, "123", 1, 3,
         "211214 123221 223211 221132 132212 233111 2"},
        // Start B, 17, 18, 19, check (104 + 17 + 36 + 57) mod 103 = 8
        {"128 auto, control byte starts in set A", kCode128Auto, "\tA", 1, 3,
         "211412 142112 111323 112313 233111 2"},
        // Start A, HT = 9 + 64 = 73, A = 33, check (103 + 73 + 66) mod 103 = 36
        {"128 auto, empty data starts in set B", kCode128Auto, "", 2, 3, "211214 222122 233111 2"},
        // Start B, check 104 mod 103 = 1
        {"128 auto, odd digit run after text", kCode128Auto, "A12345", 1, 3,
         "211214 111323 113141 112232 131123 114131 213212 212222 233111 2"},
        // Start B, A, Code C at the first four digits, 12, 34, Code B, 5 (21),
        // check (104 + 33 + 198 + 36 + 136 + 500 + 126) mod 103 = 0
        {"128 auto, a lone control byte switches sets, no shift", kCode128Auto, "a\tb", 1, 3,
         "211214 121124 311141 142112 114131 121421 124112 233111 2"},
        // Start B, a (65), Code A, HT (73), Code B, b (66),
        // check (104 + 65 + 202 + 219 + 400 + 330) mod 103 = 84
    };
    for (const Case& c : cases)
        EXPECT_EQ(Widths(c.code.Encode(c.data, c.narrow, c.wide)),
                  Expected(c.modules, c.narrow, c.wide))
            << c.name;
}

TEST(BarcodeTest, Code39SymbolsAreThreeWideOfNine) {
    const std::vector<int> widths = Widths(kCode39.Encode("AB", 2, 2 * 3.0f));
    ASSERT_EQ(widths.size(), 40u);
    for (size_t symbol = 0; symbol < 4; ++symbol) {
        const auto first = widths.begin() + static_cast<ptrdiff_t>(symbol * 10);
        EXPECT_EQ(std::count(first, first + 10, 6), 3) << symbol;
        EXPECT_EQ(std::count(first, first + 10, 2), 7) << symbol;
    }
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 128);
}

// A byte a symbology has no character for is dropped before anything else looks
// at the data: the run is that of the data without it, check characters included.
TEST(BarcodeTest, BytesWithoutASymbolLeaveNoTrace) {
    struct Case {
        const char* name;
        const Barcode& code;
        std::string_view with, without;
    };
    const Case cases[] = {
        {"39 lower case and high bytes", kCode39Check, "a1\xff#B", "1B"},
        {"93 lower case and high bytes", kCode93, "x-\x80Q!9", "-Q9"},
        {"93 shift bytes are kept", kCode93, "z&()\x91", "&()\x91"},
        {"128 B, control and high bytes", kCode128B,
         "\x01"
         "A\x80\xff"
         "1\x1f",
         "A1"},
        {"128 B, DEL is a set B character", kCode128B, "\x7f\x90", "\x7f"},
        {"128 auto, high byte inside a digit run", kCode128Auto,
         "AB12\xc3\xa9"
         "34",
         "AB1234"},
        {"128 auto, high byte ahead of a control byte", kCode128Auto, "\x80\x02x", "\x02x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code.Encode(c.with, 3, 7), c.code.Encode(c.without, 3, 7)) << c.name;
}

// Widths are the module count times the module width, truncated, in seven bits;
// a width no integer can hold draws as zero rather than being undefined.
TEST(BarcodeTest, WidthsAreTruncatedToSevenBits) {
    const std::vector<uint8_t> one = kCode128B.Encode("Tm7", 1, 1);
    struct Case {
        float narrow;
        int dotsFor[5]; // by module count
    };
    const Case cases[] = {
        {2.5f, {0, 2, 5, 7, 10}},
        {0.9f, {0, 0, 1, 2, 3}},
        {100.0f, {0, 100, 200 & 0x7F, 300 & 0x7F, 400 & 0x7F}},
        {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0, 0}},
        {std::numeric_limits<float>::infinity(), {0, 0, 0, 0, 0}},
        {1e30f, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> run = kCode128B.Encode("Tm7", c.narrow, 1);
        ASSERT_EQ(run.size(), one.size()) << c.narrow;
        for (size_t i = 0; i < run.size(); ++i) {
            EXPECT_EQ(run[i] & kSpaceBit, one[i] & kSpaceBit) << c.narrow << " element " << i;
            EXPECT_EQ(run[i] & kWidthMask, c.dotsFor[one[i] & kWidthMask])
                << c.narrow << " element " << i;
        }
    }
    // Code 39 takes the wide width as given, not as a multiple of the narrow one.
    const std::vector<int> widths = Widths(kCode39.Encode("", 3.9f, 8.7f));
    EXPECT_EQ(widths, Expected("nwnnwnwnnn nwnnwnwnnn", 3, 8));
}

// Whatever the bytes, every symbol has its symbology's shape: Code 39 nine
// elements with three wide and a gap, Code 93 six elements over nine modules,
// Code 128 six over eleven with an even number of bar modules.
TEST(BarcodeTest, RandomDataGivesWellFormedSymbols) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    for (int round = 0; round < 400; ++round) {
        std::string data(static_cast<size_t>(length(rng)), '\0');
        for (char& c : data)
            c = static_cast<char>(byte(rng));
        // Runs of digits make the automatic Code 128 switch sets.
        if (round % 2 == 0)
            for (size_t i = 0; i < data.size(); i += 3)
                data[i] = static_cast<char>('0' + byte(rng) % 10);

        const std::vector<int> w39 = Widths(kCode39Check.Encode(data, 1, 2));
        ASSERT_EQ(w39.size() % 10, 0u);
        for (size_t s = 0; s < w39.size(); s += 10) {
            EXPECT_EQ(std::accumulate(w39.begin() + s, w39.begin() + s + 9, 0), 12);
            EXPECT_EQ(w39[s + 9], 1);
        }
        const std::vector<int> w93 = Widths(kCode93.Encode(data, 1, 3));
        ASSERT_EQ(w93.size() % 6, 1u);
        EXPECT_GE(w93.size(), 6u * 4 + 1);
        for (size_t s = 0; s + 1 < w93.size(); s += 6)
            EXPECT_EQ(std::accumulate(w93.begin() + s, w93.begin() + s + 6, 0), 9);

        for (const Barcode128* code : {&kCode128B, &kCode128Auto}) {
            const std::vector<int> w = Widths(code->Encode(data, 1, 3));
            ASSERT_EQ(w.size() % 6, 1u);
            EXPECT_GE(w.size(), 6u * 3 + 1);
            for (size_t s = 0; s + 1 < w.size(); s += 6) {
                EXPECT_EQ(std::accumulate(w.begin() + s, w.begin() + s + 6, 0), 11);
                EXPECT_EQ((w[s] + w[s + 2] + w[s + 4]) % 2, 0);
            }
        }
    }
}

TEST(BarcodeTest, KeepsWhatItWasMadeWith) {
    const Barcode128 code('R', 80, InterpretationLine::Above, true, 'A');
    EXPECT_EQ(code.type, 'C');
    EXPECT_EQ(code.orientation, 'R');
    EXPECT_EQ(code.height, 80);
    EXPECT_EQ(code.interpretation, InterpretationLine::Above);
    EXPECT_TRUE(code.checkDigit);
    EXPECT_EQ(code.mode, 'A');
    EXPECT_EQ(kCode39.type, '3');
    EXPECT_EQ(kCode93.type, 'A');
}

#ifdef TM7XX_HAVE_ZINT
// A second, independent encoder (zint) draws the same data; bars and spaces must
// match module for module. zint leaves out quiet zones, ends Code 39 on the stop
// character's last bar (our run carries one more narrow gap) and draws the Code
// 128 stop with its final bar, which our run appends as an element of its own.
// Its Code 39 has a fixed 2:1 wide-to-narrow ratio.
namespace {

std::vector<int> ZintWidths(int symbology, const std::string& data, int option2 = 0) {
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = symbology;
    symbol->option_2 = option2;
    std::vector<int> widths;
    const int error = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
    EXPECT_LT(error, ZINT_ERROR) << symbol->errtxt << " for '" << data << "'";
    if (error < ZINT_ERROR && symbol->rows == 1) {
        bool bar = true;
        int width = 0;
        for (int x = 0; x < symbol->width; ++x) {
            const bool set = (symbol->encoded_data[0][x / 8] >> (x % 8)) & 1;
            if (set != bar) {
                widths.push_back(width);
                bar = set;
                width = 0;
            }
            ++width;
        }
        widths.push_back(width);
    }
    ZBarcode_Delete(symbol);
    return widths;
}

std::vector<int> OursWithoutLastGap(const Barcode& code, const std::string& data) {
    std::vector<int> widths = Widths(code.Encode(data, 1, 2));
    if (!widths.empty())
        widths.pop_back();
    return widths;
}

// Every pair of characters from a set: covers each character at both positions
// and, through the weighted sums, every check character value.
std::vector<std::string> Pairs(const std::string& characters) {
    std::vector<std::string> pairs;
    for (char a : characters)
        for (char b : characters)
            pairs.push_back({a, b});
    return pairs;
}

const std::string k39And93Characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

std::string Printable() {
    std::string s;
    for (int c = 32; c < 127; ++c)
        s.push_back(static_cast<char>(c));
    return s;
}

} // namespace

TEST(BarcodeZintTest, Code39MatchesZint) {
    std::vector<std::string> data{k39And93Characters, "CODE 39", "$1.00+/-%"};
    for (char c : k39And93Characters)
        data.push_back(std::string(1, c)); // each value once as the check digit
    for (const std::string& d : data) {
        EXPECT_EQ(OursWithoutLastGap(kCode39, d), ZintWidths(BARCODE_CODE39, d)) << d;
        EXPECT_EQ(OursWithoutLastGap(kCode39Check, d), ZintWidths(BARCODE_CODE39, d, 1)) << d;
    }
}

TEST(BarcodeZintTest, Code93MatchesZint) {
    std::vector<std::string> data = Pairs(k39And93Characters);
    data.insert(data.end(), {k39And93Characters, "A", "TM7XX", "ABCDEFGHIJKLMNOPQRSTUVWXY",
                             std::string(70, '7')});
    for (const std::string& d : data)
        EXPECT_EQ(Widths(kCode93.Encode(d, 1, 3)), ZintWidths(BARCODE_CODE93, d)) << d;
}

TEST(BarcodeZintTest, Code128SetBMatchesZint) {
    std::vector<std::string> data = Pairs(Printable());
    // zint takes at most 60 symbol characters.
    const std::string printable = Printable();
    data.insert(data.end(), {printable.substr(0, 48), printable.substr(48), "Box 7 of 12",
                             "0123456789", std::string(60, 'x')});
    for (const std::string& d : data)
        EXPECT_EQ(Widths(kCode128B.Encode(d, 1, 3)), ZintWidths(BARCODE_CODE128B, d)) << d;
}

// Where the automatic code sets choose alike. They part where zint minimises the
// symbol count and we keep to the printer's rule: an odd run of four or more
// digits after text ("A12345": zint puts the first digit in set B and switches
// to C one later), two digits alone ("12": zint starts in C), and one byte from
// the other of sets A and B ("a\tb": zint shifts for one character, we switch).
TEST(BarcodeZintTest, Code128AutomaticMatchesZintWhereBothChooseAlike) {
    std::string control;
    for (int c = 0; c < 32; ++c)
        control.push_back(static_cast<char>(c));
    const std::string data[] = {
        "12345678",
        "AB1234",
        "123",
        "A1",
        "1234",
        "12345",
        "123456",
        "A123456",
        "0123456789",
        "ABC123456",
        "1234ABCD",
        "X1234Y",
        "9",
        "HELLO world",
        "PO 4711-0815",
        "Tm7xx 2024-06-11",
        "9876543210xyz",
        "\x7f",
        control,
        control + "ABC_",
        "\tabc",
        "\t12345678",
        "1234\t",
        "12345678\tab",
        "\x1b"
        "ABC\x1b"
        "DEF",
        "\x1b@abcdefgh",
        "abcdefgh\r\n1234",
    };
    for (const std::string& d : data)
        EXPECT_EQ(Widths(kCode128Auto.Encode(d, 1, 3)), ZintWidths(BARCODE_CODE128, d)) << d;
}
#endif
