// The printer dialect's barcode symbols: each symbology drawn into a bitmap at
// one pixel per dot and read back by an independent decoder (native build),
// Code 128's code sets and function characters, the layout rules of ^BY and the
// interpretation line, the failures, and garbage input. Both builds write the
// symbols of the decode table to a file; the Windows test run compares its file
// with the native one, so both builds draw the same symbols.
#include "zpl/symbols/code128.h"
#include "zpl/symbols/symbol.h"

#include <gtest/gtest.h>

#ifdef TM7XX_HAVE_ZXING
#include <ZXing/ReadBarcode.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace TmZpl::symbols {
namespace {

struct Bitmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> grey; // 0 black, 255 white
};

// Fills the symbol's rectangles at one pixel per dot inside a white quiet zone.
// Every rectangle must lie inside the symbol's own size.
Bitmap Render(const Symbol& s, int32_t quiet) {
    Bitmap b;
    b.width = s.width + 2 * quiet;
    b.height = s.height + 2 * quiet;
    b.grey.assign(static_cast<size_t>(b.width) * static_cast<size_t>(b.height), 255);
    for (const Rect& r : s.bars) {
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= s.width &&
                    r.y + r.h <= s.height)
            << "rect " << r.x << "," << r.y << " " << r.w << "x" << r.h << " outside " << s.width
            << "x" << s.height;
        for (int32_t y = std::max(0, r.y); y < std::min(s.height, r.y + r.h); ++y) {
            for (int32_t x = std::max(0, r.x); x < std::min(s.width, r.x + r.w); ++x)
                b.grey[static_cast<size_t>(y + quiet) * b.width + (x + quiet)] = 0;
        }
    }
    return b;
}

SymbolRequest Request(char type, std::vector<std::string> params, int32_t module = 2,
                      float ratio = 3.0f, int32_t height = 10) {
    SymbolRequest r;
    r.type = type;
    r.params = std::move(params);
    r.moduleWidth = module;
    r.ratio = ratio;
    r.barHeight = height;
    return r;
}

struct DecodeCase {
    const char* name;
    SymbolRequest request;
    std::string data;
    const char* format;   // zxing's name of the symbology
    std::string expected; // symbology identifier (where it matters) and text
};

// Every symbology, Code 128's modes and invocation codes, and GS1 in the forms a
// carrier label sends. Expected texts as the decoder reports them: GS1 with
// its "]C1" / "]d2" identifier and GS between fields.
std::vector<DecodeCase> DecodeCases() {
    return {
        {"code128_n", Request('C', {"N", "80", "Y", "N", "N"}), "Tagmate 750", "Code128",
         "Tagmate 750"},
        {"code128_n_start_c", Request('C', {"N", "80", "N", "N", "N", "N"}), ">;123456>6AB",
         "Code128", "123456AB"},
        {"code128_n_start_b_to_c", Request('C', {"N", "80"}), ">:ab>5123456", "Code128",
         "ab123456"},
        {"code128_n_start_a_to_b", Request('C', {"N", "80"}), ">9AB>6cd", "Code128", "ABcd"},
        {"code128_n_shift", Request('C', {"N", "80"}), ">9AB>4cD", "Code128", "ABcD"},
        {"code128_n_escaped_chars", Request('C', {"N", "80"}), "A>0B>=C><D", "Code128", "A>B~C^D"},
        {"code128_n_lone_digit_in_c", Request('C', {"N", "80"}), ">;12345", "Code128", "12345"},
        {"code128_n_ucc_check", Request('C', {"N", "80", "Y", "N", "Y", "N"}), "12345", "Code128",
         "123457"},
        {"code128_n_fnc1", Request('C', {"N", "80"}), ">;>80109501101530003", "Code128",
         "]C1"
         "0109501101530003"},
        {"code128_a_mixed", Request('C', {"N", "80", "Y", "N", "N", "A"}), "AB1234cd\x01",
         "Code128", "AB1234cd\x01"},
        {"code128_a_digits", Request('C', {"N", "80", "Y", "N", "N", "A"}, 3), "0123456789012",
         "Code128", "0123456789012"},
        {"code128_d_parenthesised", Request('C', {"N", "80", "Y", "N", "N", "D"}),
         "(01)09501101530003(10)ABC123(21)XYZ", "Code128",
         "]C1"
         "010950110153000310ABC123\x1D"
         "21XYZ"},
        {"code128_d_check_digit_added", Request('C', {"N", "80", "Y", "N", "N", "D"}),
         "(00)12345678901234567", "Code128",
         "]C1"
         "00123456789012345675"},
        {"code128_d_raw_with_fnc1", Request('C', {"N", "80", "Y", "N", "N", "D"}),
         "10ABC>8"
         "21XYZ",
         "Code128",
         "]C1"
         "10ABC\x1D"
         "21XYZ"},
        {"code128_u", Request('C', {"N", "80", "Y", "N", "N", "U"}), "1234567890123456789",
         "Code128",
         "]C1"
         "12345678901234567890"},
        {"code39", Request('3', {"N", "N", "80", "Y", "N"}, 2, 2.5f), "TM7XX-39", "Code39",
         "TM7XX-39"},
        {"code93", Request('A', {"N", "80"}), "LABEL-93/X", "Code93", "LABEL-93/X"},
        {"interleaved_2of5_odd", Request('2', {"N", "80"}, 3, 2.0f), "12345", "ITF", "012345"},
        {"interleaved_2of5_check", Request('2', {"N", "80", "Y", "N", "Y"}), "1234", "ITF",
         "012348"},
        {"codabar", Request('K', {"N", "N", "80", "Y", "N", "B", "D"}), "40156", "Codabar",
         "B40156D"},
        {"ean13", Request('E', {"N", "80"}), "590123412345", "EAN-13", "5901234123457"},
        {"ean13_short_padded", Request('E', {"N", "80"}), "4006381333", "EAN-13", "0040063813339"},
        {"ean8", Request('8', {"N", "80"}), "9638507", "EAN-8", "96385074"},
        {"upca", Request('U', {"N", "80"}), "03600029145", "UPC-A", "036000291452"},
        {"upce", Request('9', {"N", "80"}), "0123456", "UPC-E", "01234565"},
        {"upce_from_upca", Request('9', {"N", "80"}), "1230000045", "UPC-E", "01234531"},
        {"qr_automatic", Request('Q', {"N", "2", "4", "Q", "7"}),
         "QA,https://example.com/track?id=42", "QRCode", "https://example.com/track?id=42"},
        {"qr_manual_alphanumeric", Request('Q', {"N", "2", "3"}), "MM,AAC-42", "QRCode", "AC-42"},
        {"qr_manual_bytes", Request('Q', {"N", "2", "3"}), "LM,B0006qrcodeIGNORED", "QRCode",
         "qrcode"},
        {"datamatrix", Request('X', {"N", "6", "200"}), "TM7xx Data Matrix 0123456789",
         "DataMatrix", "TM7xx Data Matrix 0123456789"},
        {"datamatrix_gs1", Request('X', {"N", "6", "200", "", "", "", "_"}),
         "_10109501101530003"
         "10ABC_1"
         "21XYZ",
         "DataMatrix",
         "]d2"
         "010950110153000310ABC\x1D"
         "21XYZ"},
        {"pdf417", Request('7', {"N", "6", "2", "4"}), "PDF417 TM7xx 0123456789", "PDF417",
         "PDF417 TM7xx 0123456789"},
        {"pdf417_columns_chosen", Request('7', {"N", "6", "3"}, 2),
         "PDF417 without a column count 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789", "PDF417",
         "PDF417 without a column count 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"},
        {"aztec", Request('O', {"N", "5"}), "Aztec TM7xx", "Aztec", "Aztec TM7xx"},
        {"maxicode_mode4", Request('D', {"4"}), "MAXICODE MODE 4 TM7XX", "MaxiCode",
         "MAXICODE MODE 4 TM7XX"},
        {"maxicode_mode2_carrier", Request('D', {"2"}),
         "001840152382802[)>\x1E"
         "01\x1D"
         "961Z00004951\x1DUPSN\x1D"
         "06X610\x1D"
         "159\x1D"
         "1234567\x1D"
         "1/1\x1D\x1DY\x1D"
         "634 ALPHA DR\x1DPITTSBURGH\x1DPA\x1E\x04",
         "MaxiCode",
         "[)>\x1E"
         "01\x1D"
         "96152382802\x1D"
         "840\x1D"
         "001\x1D"
         "1Z00004951\x1DUPSN\x1D"
         "06X610\x1D"
         "159\x1D"
         "1234567\x1D"
         "1/1\x1D\x1DY\x1D"
         "634 ALPHA DR\x1DPITTSBURGH"
         "\x1DPA\x1E\x04"},
    };
}

// The symbols of the decode table as text, one line per symbol.
std::string Dump(const std::vector<DecodeCase>& cases) {
    std::ostringstream dump;
    for (const DecodeCase& c : cases) {
        Symbol s;
        std::string reason;
        bool ok = EncodeSymbol(c.request, c.data, s, reason);
        dump << c.name << (ok ? "" : " failed: " + reason) << ' ' << s.width << 'x' << s.height
             << " bottom " << s.barsBottom << ' ' << s.orientation << " |";
        for (const Rect& r : s.bars)
            dump << ' ' << r.x << ',' << r.y << ',' << r.w << ',' << r.h;
        for (const TextRun& t : s.texts)
            dump << " \"" << t.text << "\"@" << t.x << ',' << t.y << ',' << t.w << ',' << t.h;
        dump << '\n';
    }
    return dump.str();
}

TEST(Symbols, EveryDecodeCaseEncodes) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(c.request, c.data, s, reason)) << reason;
        EXPECT_TRUE(reason.empty());
        EXPECT_FALSE(s.bars.empty());
        EXPECT_GT(s.barsBottom, 0);
        EXPECT_LE(s.barsBottom, s.height);
        Render(s, 0); // checks that every rectangle lies inside the symbol
    }
}

// Written by both builds; the Windows run compares its file with the native one.
TEST(Symbols, WriteDumpForTheOtherBuild) {
    std::ofstream file(TM7XX_SYMBOL_DUMP, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file) << TM7XX_SYMBOL_DUMP;
    file << Dump(DecodeCases());
    EXPECT_TRUE(file.good());
}

#ifdef TM7XX_HAVE_ZXING
std::string Decode(const Symbol& s, const char* format, int32_t quiet) {
    Bitmap b = Render(s, quiet);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormatFromString(format));
    hints.setTryHarder(true);
    hints.setTryRotate(false);
    hints.setReturnCodabarStartEnd(true);
    hints.setIsPure(std::string(format) == "MaxiCode");
    ZXing::Result result =
        ZXing::ReadBarcode({b.grey.data(), b.width, b.height, ZXing::ImageFormat::Lum}, hints);
    if (!result.isValid())
        return "(no barcode found)";
    std::string id = result.symbologyIdentifier();
    // The GS1 identifiers are part of what a symbol says; the others are not.
    bool gs1 = id == "]C1" || id == "]d2" || id == "]Q3" || id == "]e0";
    return (gs1 ? id : std::string()) + result.text();
}

TEST(Symbols, DecodeAsEncoded) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(c.request, c.data, s, reason)) << reason;
        EXPECT_EQ(Decode(s, c.format, 40), c.expected);
    }
}
#endif

// Code 128's code sets and function characters, value by value: what a reader
// cannot tell apart (a shift or a switch, FNC1 where it stands) shows here.
TEST(Symbols, Code128Values) {
    struct Case {
        const char* data;
        char mode;
        std::vector<int> values;
        const char* text;
    } cases[] = {
        {"A1", 'N', {104, 33, 17}, "A1"},
        {">;1234>6AB", 'N', {105, 12, 34, 100, 33, 34}, "1234AB"},
        {">9AB>4cD", 'N', {103, 33, 34, 98, 67, 36}, "ABcD"},
        {">;123", 'N', {105, 12, 100, 19}, "123"}, // lone digit: on in set B
        {">;>8"
         "01",
         'N',
         {105, 102, 1},
         "01"}, // FNC1
        {"A>0>=><", 'N', {104, 33, 30, 94, 62}, "A>~^"},
        {"12345678", 'A', {105, 12, 34, 56, 78}, "12345678"},
        {"AB1234", 'A', {104, 33, 34, 99, 12, 34}, "AB1234"},
        {"123", 'A', {104, 17, 18, 19}, "123"},
        {"\x01"
         "a",
         'A',
         {103, 65, 100, 65},
         "a"}, // control char, then set B
        {"(10)AB(21)7", 'D', {104, 102, 17, 16, 33, 34, 102, 18, 17, 23}, "(10)AB(21)7"},
        {"12", 'U', {105, 102, 0, 0, 0, 0, 0, 0, 0, 0, 1, 23}, "(00)000000000000000123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Code128Encoding enc;
        EncodeCode128(c.data, c.mode, false, enc);
        EXPECT_EQ(enc.values, c.values);
        EXPECT_EQ(enc.text, c.text);
    }
}

std::set<int32_t> BarWidths(const Symbol& s) {
    std::set<int32_t> widths;
    for (const Rect& r : s.bars)
        widths.insert(r.w);
    return widths;
}

// ^BY in whole dots: two-width symbologies get the module and the module times
// the ratio, truncated; module symbologies multiples of the module.
TEST(Symbols, ModuleWidthAndRatioInWholeDots) {
    struct Case {
        char type;
        int32_t module;
        float ratio;
        std::set<int32_t> widths;
    } cases[] = {
        {'3', 3, 2.5f, {3, 7}}, {'3', 2, 3.0f, {2, 6}},    {'2', 4, 2.2f, {4, 8}},
        {'K', 1, 2.0f, {1, 2}}, {'3', 2, 9.0f, {2, 6}},    // the ratio is kept to 2.0 .. 3.0
        {'3', 2, 0.5f, {2, 4}}, {'3', 40, 3.0f, {10, 30}}, // and the module to 1 .. 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.module));
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(Request(c.type, {"N"}, c.module, c.ratio), "1234", s, reason))
            << reason;
        EXPECT_EQ(BarWidths(s), c.widths);
    }
    Symbol s;
    std::string reason;
    ASSERT_TRUE(EncodeSymbol(Request('C', {"N"}, 3), "A1", s, reason));
    for (int32_t w : BarWidths(s))
        EXPECT_EQ(w % 3, 0) << w;
}

// The bar height, the interpretation line below, above or off, and the
// orientation from the command or ^FW.
TEST(Symbols, LinearLayout) {
    std::string reason;
    Symbol below, above, none, byDefault;
    ASSERT_TRUE(EncodeSymbol(Request('C', {"R", "50", "Y", "N"}), "TM7", below, reason));
    ASSERT_TRUE(EncodeSymbol(Request('C', {"N", "50", "Y", "Y"}), "TM7", above, reason));
    ASSERT_TRUE(EncodeSymbol(Request('C', {"N", "50", "N", "N"}), "TM7", none, reason));
    SymbolRequest fromFw = Request('C', {"", "", "N"}, 2, 3.0f, 77);
    fromFw.defaultOrientation = 'B';
    ASSERT_TRUE(EncodeSymbol(fromFw, "TM7", byDefault, reason));

    EXPECT_EQ(below.orientation, 'R');
    EXPECT_EQ(below.barsBottom, 50);
    ASSERT_EQ(below.texts.size(), 1u);
    EXPECT_EQ(below.texts[0].text, "TM7");
    EXPECT_GE(below.texts[0].y, 50);
    EXPECT_EQ(below.height, below.texts[0].y + below.texts[0].h);
    for (const Rect& r : below.bars)
        EXPECT_EQ(r.y + r.h, 50);

    ASSERT_EQ(above.texts.size(), 1u);
    EXPECT_EQ(above.texts[0].y, 0);
    EXPECT_EQ(above.barsBottom, above.height);
    for (const Rect& r : above.bars)
        EXPECT_GE(r.y, above.texts[0].h);

    EXPECT_TRUE(none.texts.empty());
    EXPECT_EQ(none.height, 50);
    EXPECT_EQ(none.width, below.width);

    EXPECT_EQ(byDefault.orientation, 'B');
    EXPECT_EQ(byDefault.barsBottom, 77); // ^BY's height when the command gives none
}

// EAN/UPC: the guards reach below the other bars and the digits sit between them.
TEST(Symbols, EanGuardsAndDigits) {
    Symbol s;
    std::string reason;
    ASSERT_TRUE(EncodeSymbol(Request('E', {"N", "60"}), "590123412345", s, reason)) << reason;
    std::set<int32_t> heights;
    for (const Rect& r : s.bars)
        heights.insert(r.h);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(*heights.begin(), 60);
    EXPECT_EQ(s.barsBottom, 60);
    std::string digits;
    for (const TextRun& t : s.texts) {
        digits += t.text;
        EXPECT_GT(t.y, 60 - 1);
    }
    EXPECT_EQ(digits, "901234"
                      "123457"
                      "5"); // the two groups, then the lead digit
    EXPECT_EQ(s.texts.back().text, "5");
    // The bars start at the origin; the leading digit stands left of it.
    EXPECT_EQ(s.bars.front().x, 0);
    EXPECT_EQ(s.texts.back().x, -18);
    EXPECT_EQ(s.texts.back().x + s.texts.back().w, -4);
}

// The size parameters of the two-dimensional symbols: module size, rows and
// columns, layers, and the resolution's default module.
TEST(Symbols, MatrixSizesFollowTheParameters) {
    struct Case {
        const char* name;
        SymbolRequest request;
        const char* data;
        int32_t width, height;
    } cases[] = {
        // A QR code has 10 dots above it.
        {"qr_magnification", Request('Q', {"N", "2", "5", "L"}), "LA,TM7", 21 * 5, 21 * 5 + 10},
        {"qr_default_module_203dpi", Request('Q', {"N", "2", ""}), "LA,TM7", 21 * 2, 21 * 2 + 10},
        {"datamatrix_16x16", Request('X', {"N", "3", "200", "16", "16"}), "TM7", 16 * 3, 16 * 3},
        {"datamatrix_rectangle", Request('X', {"N", "2", "200", "36", "16", "", "", "2"}), "TM7",
         36 * 2, 16 * 2},
        {"datamatrix_module_from_by_height",
         Request('X', {"N", "", "200", "10", "10"}, 2, 3.0f, 50), "TM7", 10 * 5, 10 * 5},
        {"pdf417_rows_and_columns", Request('7', {"N", "4", "1", "3", "12"}, 2), "TM7",
         (17 + 17 + 3 * 17 + 17 + 18) * 2, 12 * 4}, // start, indicators, data, stop
        {"aztec_compact_one_layer", Request('O', {"N", "3", "N", "101"}), "TM7", 15 * 3, 15 * 3},
        {"aztec_full_one_layer", Request('O', {"N", "3", "N", "201"}), "TM7", 19 * 3, 19 * 3},
        {"aztec_rune", Request('O', {"N", "4", "N", "300"}), "25", 11 * 4, 11 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(c.request, c.data, s, reason)) << reason;
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.barsBottom, s.height);
    }
    // PDF417 without a column count: about half as high as wide, whether or
    // not the rows are given (a row count alone made one endless row).
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{"N", "6", "3"}, std::vector<std::string>{"N", "6", "3", "", "4"},
          std::vector<std::string>{"N", "", "3"}}) {
        Symbol s;
        std::string reason;
        ASSERT_TRUE(
            EncodeSymbol(Request('7', params, 2, 3.0f, 120), std::string(300, 'A'), s, reason))
            << reason;
        const double aspect = static_cast<double>(s.height) / s.width;
        EXPECT_GT(aspect, 0.35) << params.size() << " " << s.width << "x" << s.height;
        EXPECT_LT(aspect, 0.7) << params.size() << " " << s.width << "x" << s.height;
    }
    // The QR code's modules start 10 dots below the top.
    {
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(Request('Q', {"N", "2", "3"}), "LA,TM7", s, reason)) << reason;
        int32_t top = s.height;
        for (const Rect& r : s.bars)
            top = std::min(top, r.y);
        EXPECT_EQ(top, kQrTopOffset);
    }
    // MaxiCode is about an inch wide at any resolution.
    for (int32_t dpi : {203, 300, 600}) {
        SymbolRequest r = Request('D', {"4"});
        r.dpi = dpi;
        Symbol s;
        std::string reason;
        ASSERT_TRUE(EncodeSymbol(r, "TM7", s, reason)) << reason;
        EXPECT_NEAR(s.width, 1.057 * dpi, std::max(2.0, 0.005 * dpi)) << dpi;
        EXPECT_NEAR(s.height, 0.990 * dpi, std::max(2.0, 0.005 * dpi)) << dpi;
        // Its modules are hexagons apart from each other: above and below the
        // bullseye no run of dots is as wide as a module's pitch (neighbours
        // would have merged), and no two runs of a row touch.
        std::vector<Rect> runs;
        const double bullseye = (3.87 + 0.88) / 25.4 * dpi;
        for (const Rect& bar : s.bars)
            if (std::abs(bar.y + 0.5 - s.height / 2.0) > bullseye)
                runs.push_back(bar);
        ASSERT_GT(runs.size(), 100u);
        std::sort(runs.begin(), runs.end(),
                  [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        const double pitch = 0.88 / 25.4 * dpi;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_LT(runs[i].w, pitch) << dpi << " row " << runs[i].y;
            if (i > 0 && runs[i].y == runs[i - 1].y) {
                EXPECT_GT(runs[i].x, runs[i - 1].x + runs[i - 1].w) << dpi << " row " << runs[i].y;
            }
        }
    }
}

TEST(Symbols, RefusesWhatDoesNotFit) {
    std::string longText(3000, 'x');
    struct Case {
        const char* name;
        SymbolRequest request;
        std::string data;
        const char* reasonHas;
    } cases[] = {
        {"qr_too_long", Request('Q', {"N", "2", "2", "H"}), "HA," + longText, "QR version 40-H"},
        {"datamatrix_fixed_size", Request('X', {"N", "4", "200", "10", "10"}),
         "MORE THAN A 10X10 HOLDS", "Data Matrix 10x10"},
        {"datamatrix_old_ecc", Request('X', {"N", "4", "140"}), "DATA", "ECC 000-140"},
        {"pdf417_too_long", Request('7', {"N", "4", "8"}), longText + longText, "PDF417"},
        {"aztec_one_layer", Request('O', {"N", "4", "N", "101"}), "TOO MUCH FOR ONE LAYER",
         "Aztec compact 1-layer"},
        {"maxicode_no_postal_code", Request('D', {"2"}), "001840", "MaxiCode mode 2"},
        {"ean_letters", Request('E', {"N"}), "59012A", "EAN-13"},
        {"upce_no_short_form", Request('9', {"N"}), "12345678901", "UPC-E"},
        {"code39_bad_char", Request('3', {"N"}), "A#B", "Code 39"},
        {"code128_too_wide", Request('C', {"N"}, 10), longText, "32000 dots"},
        {"unknown_type", Request('Z', {}), "X", "^BZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Symbol s;
        s.bars.push_back(Rect{1, 1, 1, 1}); // whatever was there goes
        std::string reason;
        EXPECT_FALSE(EncodeSymbol(c.request, c.data, s, reason));
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
        EXPECT_TRUE(s.bars.empty());
        EXPECT_EQ(s.width, 0);
    }
}

// Random parameters and data for every type: an answer every time, a reason
// with every refusal, and every rectangle inside its symbol.
TEST(Symbols, GarbageNeverBreaksTheEncoder) {
    const char types[] = "C3A2KE8U9QX7OD01SZ";
    const char alphabet[] = "0123456789ABCabc,>;:<=_~()[]\x1D\x1E\x04 \xC3\xA9\xFF";
    std::mt19937 random(19);
    int succeeded = 0;
    for (int round = 0; round < 1500; ++round) {
        SymbolRequest r;
        r.type = types[round % (sizeof(types) - 1)];
        int count = static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) {
            std::string param;
            int len = static_cast<int>(random() % 5);
            for (int k = 0; k < len; ++k)
                param.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
            if (random() % 3 == 0)
                param = std::to_string(static_cast<int32_t>(random() % 700) - 100);
            r.params.push_back(param);
        }
        r.moduleWidth = static_cast<int32_t>(random() % 14) - 2;
        r.ratio = static_cast<float>(random() % 50) / 10.0f;
        r.barHeight = static_cast<int32_t>(random() % 400) - 50;
        r.dpi = (random() % 2) ? 203 : 600;
        std::string data;
        int len = static_cast<int>(random() % 60);
        for (int k = 0; k < len; ++k)
            data.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
        Symbol s;
        std::string reason;
        if (EncodeSymbol(r, data, s, reason)) {
            ++succeeded;
            EXPECT_TRUE(s.width > 0 && s.height > 0) << r.type << " " << data;
            for (const Rect& rect : s.bars) {
                ASSERT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.w > 0 && rect.h > 0 &&
                            rect.x + rect.w <= s.width && rect.y + rect.h <= s.height)
                    << r.type << " " << data;
            }
        } else {
            EXPECT_FALSE(reason.empty()) << r.type;
            EXPECT_TRUE(s.bars.empty());
        }
    }
    // Most of it must still make symbols, or the loop would test only refusals.
    EXPECT_GT(succeeded, 500);
}

// The symbologies zxing does not read, by their structure: Code 11's check
// digits (one with e = Y, two by default) and its two element widths, the
// EAN/UPC add-on's length, and ^B0 drawing what ^BO draws.
TEST(Symbols, Code11AddOnAndAztecByItsOtherName) {
    auto bars = [](const SymbolRequest& r, const std::string& data) {
        Symbol s;
        std::string reason;
        EXPECT_TRUE(EncodeSymbol(r, data, s, reason)) << reason;
        return s;
    };
    // Start, six characters, the check digits and stop: three bars each.
    const Symbol two = bars(Request('1', {"N", "N", "50"}, 2, 3.0f), "123-45");
    EXPECT_EQ(two.bars.size(), (1 + 6 + 2 + 1) * 3u);
    const Symbol one = bars(Request('1', {"N", "Y", "50"}, 2, 3.0f), "123-45");
    EXPECT_EQ(one.bars.size(), (1 + 6 + 1 + 1) * 3u);
    std::set<int32_t> widths;
    for (const Rect& r : two.bars)
        widths.insert(r.w);
    EXPECT_EQ(widths, (std::set<int32_t>{2, 6}));
    EXPECT_EQ(two.bars.front().h, 50);

    // The add-on: 20 modules for two digits, 47 for five, digits above.
    const Symbol addOn2 = bars(Request('S', {"N", "40"}, 2), "12");
    EXPECT_EQ(addOn2.width, 20 * 2);
    const Symbol addOn5 = bars(Request('S', {"N", "40"}, 2), "51234");
    EXPECT_EQ(addOn5.width, 47 * 2);
    ASSERT_EQ(addOn5.texts.size(), 1u);
    EXPECT_EQ(addOn5.texts[0].text, "51234");
    EXPECT_LT(addOn5.texts[0].y, addOn5.bars.front().y);
    EXPECT_EQ(bars(Request('S', {"N", "40"}, 2), "7").width, 20 * 2); // padded to two
    Symbol refused;
    std::string reason;
    EXPECT_FALSE(EncodeSymbol(Request('S', {"N", "40"}), "12A", refused, reason));

    const Symbol aztec0 = bars(Request('0', {"N", "4"}), "Aztec TM7xx");
    const Symbol aztecO = bars(Request('O', {"N", "4"}), "Aztec TM7xx");
    EXPECT_EQ(aztec0.width, aztecO.width);
    ASSERT_EQ(aztec0.bars.size(), aztecO.bars.size());
    for (size_t i = 0; i < aztec0.bars.size(); ++i)
        EXPECT_TRUE(aztec0.bars[i].x == aztecO.bars[i].x && aztec0.bars[i].y == aztecO.bars[i].y);
}

TEST(Symbols, SupportedTypes) {
    for (char t : std::string("C3A2KE8U9QX7OD01S"))
        EXPECT_TRUE(IsSupported(t)) << t;
    for (char t : std::string("ZMLPI4 \0", 8))
        EXPECT_FALSE(IsSupported(t)) << t;
}

} // namespace
} // namespace TmZpl::symbols
