/*
 * Tests DecodeGraphicField, which turns the format letter, the three counts and the data text of a
 * ^GF field into a GraphicImage of rows of bytesPerRow bytes, and GraphicFieldCrc, the checksum
 * that follows Z64 and B64 data. Three parameterized tables drive most of it. Good cases compare
 * the decoded bits byte for byte. Bad cases need a failure, a reason holding a given phrase, and
 * an image left empty. Label cases cut the ^GF field out of a stored label file and compare its
 * row count, black-dot count and FNV-1a hash. Two single tests check the CRC against its check
 * value and decode the largest image the limits allow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "zpl/graphic_field.h"

using namespace TmZpl;

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the good table: the field as a ^GF command would give it, and the bitmap it must
// decode to.
struct GoodCase {
    const char* name;
    char format;
    // The image holds graphicFieldCount bytes rounded up to whole rows of bytesPerRow, so a count
    // of 3 at 2 per row gives 2 rows whose fourth byte stays zero; binaryByteCount is how many raw
    // bytes a 'B' field reads.
    int32_t binaryByteCount, graphicFieldCount, bytesPerRow;
    std::string data;
    // Expected row count, which is always the field count divided by bytesPerRow and rounded up,
    // whatever the data holds.
    int32_t rows;
    Bytes bits;
};

// The expected bitmaps are written out by hand; the base64 forms were made with Python's
// zlib, base64 and binascii.crc_hqx, independently of the decoder.
const GoodCase kGoodCases[] = {
    {"plain hex", 'A', 4, 4, 2, "FF00A55a", 2, {0xFF, 0x00, 0xA5, 0x5A}},
    {"blanks and line breaks between digits",
     'A',
     4,
     4,
     2,
     "F F\r\n00\nA5\t5A\n",
     2,
     {0xFF, 0x00, 0xA5, 0x5A}},
    {"G..Y repeat the next digit 1..19 times",
     'A',
     4,
     4,
     2,
     "GFH0I1Y7",
     2,
     // F 00 111 then 19 sevens, cut at the image's 8 nibbles
     {0xF0, 0x01, 0x11, 0x77}},
    {"g..z count in twenties, letters add up",
     'A',
     22,
     22,
     22,
     "hIF0",
     1,
     // 40 + 3 = 43 F nibbles, then a 0
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
    {"z is 400", 'A', 200, 200, 200, "zF", 1, Bytes(200, 0xFF)},
    {"comma fills the rest of the row with zeros",
     'A',
     6,
     6,
     2,
     "F,,FFFF",
     3,
     {0xF0, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
    {"exclamation mark fills the rest of the row with ones",
     'A',
     4,
     4,
     2,
     "0!!",
     2,
     {0x0F, 0xFF, 0xFF, 0xFF}},
    {"colon repeats the row above",
     'A',
     6,
     6,
     2,
     "A55A::",
     3,
     {0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A}},
    {"colon within a row takes the rest from the row above",
     'A',
     4,
     4,
     2,
     "A55A0:",
     2,
     {0xA5, 0x5A, 0x05, 0x5A}},
    {"colon on the first row is a white row", 'A', 4, 4, 2, ":FFFF", 2, {0x00, 0x00, 0xFF, 0xFF}},
    {"compression across rows",
     'A',
     6,
     6,
     3,
     "K0F,!",
     2,
     // five zeros and an F fill row one exactly; the comma then makes row two white,
     // and the '!' is past the image
     {0x00, 0x00, 0x0F, 0x00, 0x00, 0x00}},
    {"data ending early leaves the rest white", 'A', 4, 4, 2, "FF", 2, {0xFF, 0x00, 0x00, 0x00}},
    {"data beyond the image is ignored", 'A', 2, 2, 2, "FFFFFFFF#", 1, {0xFF, 0xFF}},
    {"a count that does not fill the last row rounds up",
     'A',
     3,
     3,
     2,
     "FFFFFF",
     2,
     {0xFF, 0xFF, 0xFF, 0x00}},
    {"binary bytes as they are, commas and colons included",
     'B',
     4,
     4,
     2,
     std::string("\xFF,:!", 4),
     2,
     {0xFF, ',', ':', '!'}},
    {"binary with fewer bytes than the image",
     'B',
     3,
     4,
     2,
     std::string("\x81\x00\x7E", 3),
     2,
     {0x81, 0x00, 0x7E, 0x00}},
    {"Z64",
     'A',
     38,
     6,
     3,
     ":Z64:eNpbFcr/obEOAAo3Av4=:BF29",
     2,
     {0xAA, 0x55, 0x0F, 0xF0, 0x81, 0x7E}},
    {"Z64 after a binary format letter, with blanks around",
     'B',
     40,
     6,
     3,
     " :Z64:eNpbFcr/obEOAAo3Av4=:BF29\r\n",
     2,
     {0xAA, 0x55, 0x0F, 0xF0, 0x81, 0x7E}},
    {"B64", 'A', 22, 6, 3, ":B64:qlUP8IF+:287C", 2, {0xAA, 0x55, 0x0F, 0xF0, 0x81, 0x7E}},
    {"B64 with a lower-case CRC",
     'A',
     22,
     6,
     3,
     ":B64:qlUP8IF+:287c",
     2,
     {0xAA, 0x55, 0x0F, 0xF0, 0x81, 0x7E}},
};

// gtest finds this overload by argument-dependent lookup and prints the case's name instead of
// dumping its bytes when a check fails.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

// Empty fixture that only binds the parameter type for TEST_P.
class GraphicFieldGood : public testing::TestWithParam<GoodCase> {};

TEST_P(GraphicFieldGood, DecodesToTheExpectedBitmap) {
    const GoodCase& c = GetParam();
    GraphicImage image;
    std::string reason;
    ASSERT_TRUE(DecodeGraphicField(c.format, c.binaryByteCount, c.graphicFieldCount, c.bytesPerRow,
                                   c.data, image, reason))
        << reason;
    // A successful decode must leave the reason untouched, not fill it with a warning.
    EXPECT_EQ(reason, "");
    EXPECT_EQ(image.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(image.rows, c.rows);
    EXPECT_EQ(image.bits, c.bits);
}

// Test names may hold only letters, digits and underscores, so cases are named by their index in
// the table, Case0, Case1 and so on, and the readable name comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, GraphicFieldGood, testing::ValuesIn(kGoodCases),
                         [](const testing::TestParamInfo<GoodCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// One row of the refusal table: an invalid or unsupported field and a phrase that its reason must
// contain.
struct BadCase {
    const char* name;
    char format;
    int32_t binaryByteCount, graphicFieldCount, bytesPerRow;
    std::string data;
    // Matched as a substring, so the wording around the phrase is free to change.
    const char* reason; // a part of the reason given
};

const BadCase kBadCases[] = {
    {"unknown format letter", 'X', 2, 2, 1, "FFFF", "unknown graphic field format 'X'"},
    {"no bytes per row", 'A', 2, 2, 0, "FFFF", "is empty"},
    {"no graphic field count", 'A', 0, 0, 1, "FFFF", "is empty"},
    {"negative count", 'A', -4, -4, 2, "FFFF", "is empty"},
    {"row wider than a label", 'A', 451, 451, 451, "FF", "wider than a label"},
    {"longer than a label", 'A', 1, 21601, 1, "FF", "longer than a label"},
    {"huge count stays bounded", 'A', 1, 2147483647, 450, "FF", "longer than a label"},
    {"stray byte in hex data", 'A', 4, 4, 2, "FF#0", "unexpected '#' at offset 2"},
    {"control byte in hex data", 'A', 4, 4, 2, std::string("F\0", 2), "unexpected 0x00"},
    {"repeat letter at the end", 'A', 4, 4, 2, "FFG", "repeat count at offset 2"},
    {"repeat letter before a comma", 'A', 4, 4, 2, "Fh,", "not followed by a hex digit"},
    {"binary data cut short", 'B', 4, 4, 2, "\x01\x02", "binary data ends after 2 of its 4"},
    {"binary count above the image", 'B', 6, 4, 2, "\x01\x02\x03\x04\x05\x06",
     "larger than the field's 4 bytes"},
    {"binary count missing", 'B', 0, 4, 2, "\x01\x02\x03\x04", "declares 0 bytes"},
    {"compressed binary", 'C', 4, 4, 2, "\x01\x02\x03\x04", "not supported"},
    {"Z64 with a wrong CRC", 'A', 38, 6, 3, ":Z64:eNpbFcr/obEOAAo3Av4=:BF28",
     "CRC mismatch: the field says BF28, the data gives BF29"},
    {"Z64 with data changed", 'A', 38, 6, 3, ":Z64:eNpbFcr/obEOAAo3Av5=:BF29", "CRC mismatch"},
    {"Z64 without a CRC", 'A', 38, 6, 3, ":Z64:eNpbFcr/obEOAAo3Av4=", "Z64 data has no CRC"},
    {"Z64 with a CRC of letters", 'A', 38, 6, 3, ":Z64:eNpbFcr/obEOAAo3Av4=:WXYZ",
     "not four hex digits"},
    {"Z64 with a short CRC", 'A', 38, 6, 3, ":Z64:eNpbFcr/obEOAAo3Av4=:BF2", "not four hex digits"},
    {"Z64 inflating to less than the image", 'A', 38, 6, 3, ":Z64:eNpbFcr/AQAEuQH/:F2C0",
     "inflates to 4 bytes, the field holds 6"},
    {"Z64 inflating to more than the image", 'A', 38, 6, 3, ":Z64:eNpbFcr/obGOgQEAEDMC/g==:BB46",
     "inflates to more than the field's 6 bytes"},
    {"Z64 deflate stream cut short", 'A', 100, 64, 8,
     ":Z64:eNpjYGRiZmFlY+fg5OLm4eXjFxAUEhYRFROXkJSSlpGVk1dQ:04C0", "truncated"},
    {"Z64 that is not zlib data", 'A', 100, 64, 8, ":Z64:bm90IHpsaWIgZGF0YQ==:FDBB",
     "not valid zlib data"},
    {"Z64 with a stray byte in the base64", 'A', 100, 64, 8, ":Z64:eJz#:CC68",
     "unexpected '#' at offset 3 of the base64"},
    {"B64 holding fewer bytes than the image", 'A', 22, 8, 4, ":B64:qlUP8IF+:287C",
     "B64 data holds 6 bytes, the field holds 8"},
    {"B64 holding more bytes than the image", 'A', 22, 4, 2, ":B64:qlUP8IF+:287C",
     "more than 4 bytes"},
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphicFieldBad : public testing::TestWithParam<BadCase> {};

TEST_P(GraphicFieldBad, IsRefusedWithItsReason) {
    const BadCase& c = GetParam();
    GraphicImage image;
    image.rows = 7; // left over from an earlier field: must not survive a failure
    std::string reason;
    EXPECT_FALSE(DecodeGraphicField(c.format, c.binaryByteCount, c.graphicFieldCount, c.bytesPerRow,
                                    c.data, image, reason));
    // The case name goes into the message because the test name carries only the index.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    // Rows and bits are both checked, so a decoder that fails part way must still clear what it
    // already wrote.
    EXPECT_EQ(image.rows, 0);
    EXPECT_TRUE(image.bits.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, GraphicFieldBad, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// CRC-16 with polynomial 0x1021 and initial value 0 has the published check value 0x31C3
// for "123456789".
TEST(GraphicFieldCrc, MatchesTheCheckValue) {
    EXPECT_EQ(GraphicFieldCrc("123456789"), 0x31C3);
    // The CRC is taken over the base64 characters as written, not over the inflated bytes: this
    // text is the Z64 payload of the good table and BF29 is the CRC written after it there.
    EXPECT_EQ(GraphicFieldCrc("eNpbFcr/obEOAAo3Av4="), 0xBF29);
}

// The largest image a label holds decodes; its compressed form stays small, so the
// decoder must produce it from a short text without trouble.
TEST(GraphicFieldLimits, TheLargestImageDecodes) {
    // Both maxima together make an image the size of a whole label, the edge the bad cases cross
    // with one byte more per row or one row more.
    const int32_t bytesPerRow = kGraphicMaxBytesPerRow;
    const int32_t count = bytesPerRow * kGraphicMaxRows;
    GraphicImage image;
    std::string reason;
    // Two characters describe the full image, so the decoder must size the bitmap from the counts
    // rather than from the length of the data.
    ASSERT_TRUE(DecodeGraphicField('A', count, count, bytesPerRow, "!:", image, reason)) << reason;
    ASSERT_EQ(image.rows, kGraphicMaxRows);
    // '!' blackens the first row and ':' copies it once; the rest stays white.
    EXPECT_EQ(image.bits[0], 0xFF);
    // The last byte of the second row, which the colon filled by copying the first row.
    EXPECT_EQ(image.bits[size_t(2 * bytesPerRow) - 1], 0xFF);
    // The first byte of the third row; nothing wrote it, so it must still be white.
    EXPECT_EQ(image.bits[size_t(2 * bytesPerRow)], 0x00);
}

// The ^GF fields of two carrier labels of the comparison set: a Z64 logo whose CRC and
// deflate stream another generator wrote, and plain hex rows broken by CR LF. The bit counts
// and FNV-1a hashes come from Python's base64/zlib and bytes.fromhex.
struct LabelCase {
    // Expected results for one stored label: the file name under tests/zpl/labels, its image size,
    // its number of set bits and its hash.
    const char* file;
    int32_t rows, bytesPerRow, blackDots;
    uint64_t fnv;
};

const LabelCase kLabelCases[] = {
    {"poste_italiane.zpl", 160, 36, 5104, 0xbb04e7da6130676aull},
    {"ups_standard.zpl", 51, 19, 2576, 0xc732176cf05096abull},
};

class GraphicFieldOfLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(GraphicFieldOfLabel, DecodesAsOtherToolsRead) {
    const LabelCase& c = GetParam();
    // Binary mode keeps the CR LF pairs of the hex rows, so the decoder's handling of line breaks
    // is exercised as the file has them.
    std::ifstream in(std::string(TM7XX_SOURCE_DIR) + "/tests/zpl/labels/" + c.file,
                     std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // ^GFa,b,c,d,data: the data runs to the next caret.
    const size_t start = text.find("^GF");
    ASSERT_NE(start, std::string::npos);
    // If no caret follows, end is npos and substr takes everything to the end of the text.
    const size_t end = text.find('^', start + 1);
    // The parameters after "^GF", with the field's data still attached.
    std::string params = text.substr(start + 3, end - start - 3);
    std::vector<std::string> p;
    // Only the first four commas are split off; any comma after them is a row-fill code inside the
    // data and must stay in it.
    for (int i = 0; i < 4; ++i) {
        const size_t comma = params.find(',');
        p.push_back(params.substr(0, comma));
        // Erasing through comma + 1 drops the comma too, so after the loop params holds just the
        // data text.
        params.erase(0, comma + 1);
    }
    GraphicImage image;
    std::string reason;
    // The first character of the first parameter is the format letter; atoi turns the three
    // counts, as the file writes them, into numbers.
    ASSERT_TRUE(DecodeGraphicField(p[0][0], std::atoi(p[1].c_str()), std::atoi(p[2].c_str()),
                                   std::atoi(p[3].c_str()), params, image, reason))
        << reason;
    EXPECT_EQ(image.rows, c.rows);
    EXPECT_EQ(image.bytesPerRow, c.bytesPerRow);
    // Set bits are counted one by one, so a count of 2576 means 2576 printed dots.
    int32_t black = 0;
    // 64-bit FNV-1a over the decoded bytes: start at its offset basis, then xor each byte in and
    // multiply by the FNV prime.
    uint64_t fnv = 0xcbf29ce484222325ull;
    for (uint8_t b : image.bits) {
        for (int bit = 0; bit < 8; ++bit)
            black += (b >> bit) & 1;
        // Hashing the bytes in order catches bits that the dot count alone would miss, such as a
        // row shifted or swapped with another.
        fnv = (fnv ^ b) * 0x100000001b3ull;
    }
    EXPECT_EQ(black, c.blackDots);
    EXPECT_EQ(fnv, c.fnv);
}

// Named by index like the other tables; the file names hold dots, which test names cannot.
INSTANTIATE_TEST_SUITE_P(CarrierLabels, GraphicFieldOfLabel, testing::ValuesIn(kLabelCases),
                         [](const testing::TestParamInfo<LabelCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

} // namespace
