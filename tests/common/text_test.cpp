/*
 * Tests the text helpers: byte widening, UTF-8 conversion both ways with bad input turned into
 * U+FFFD, printf-style formatting, and path names that keep any byte through a round trip.
 */
#include <gtest/gtest.h>

#include "common/text.h"

using namespace orva::common;

// Widening does no decoding: the two UTF-8 bytes of the accented letter become two characters,
// 0xC3 and 0xA9, so the size is 5, not 4.
TEST(TextTest, WidenBytesMapsEachByteToOneCharacter) {
    const std::string bytes = "caf\xC3\xA9";
    const std::wstring wide = WidenBytes(bytes);
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_EQ(wide[3], L'\xC3');
    EXPECT_EQ(wide[4], L'\xA9');
}

TEST(TextTest, Utf8RoundTripsEveryPlane) {
    // The characters take one, two, three and four UTF-8 bytes, so each length the encoder writes
    // is checked; the last lies outside the 16-bit range.
    const std::wstring text = L"a\u00e9\u20ac\U0001F5A8z";
    const std::string utf8 = ToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA8z");
    EXPECT_EQ(FromUtf8(utf8), text);
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    } cases[] = {
        {"a\x80" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},           // truncated sequence
        {"\xC0\xAF", L"\uFFFD"},       // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD"},   // encoded surrogate
    };
    // Each bad sequence yields a single replacement character, not one per byte: the two-byte and
    // three-byte cases each give one U+FFFD.
    for (const Case& c : cases)
        EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextTest, FormatPrintfGrowsBeyondItsFirstBuffer) {
    // A thousand characters push the result past the formatter's first buffer, so the grown output
    // must still come back whole.
    const std::string long_text(1000, 'x');
    EXPECT_EQ(FormatPrintf("[%s]", long_text.c_str()), "[" + long_text + "]");
    EXPECT_EQ(FormatPrintf("%llu", 4194305ull), "4194305");
}

TEST(TextTest, PathBytesComeBackUnchangedAndAreShownEscaped) {
    // Valid UTF-8 reads as text; on a system whose names are bytes, any other
    // byte is kept and comes back as it was.
    EXPECT_EQ(FromPathBytes("caf\xC3\xA9.zpl"), L"caf\u00e9.zpl");
    EXPECT_EQ(ToPathBytes(L"caf\u00e9.zpl"), "caf\xC3\xA9.zpl");
    // Only where wchar_t holds 32 bits can a path keep bytes that are not UTF-8; each case must
    // round-trip unchanged and never turn into U+FFFD.
    if constexpr (sizeof(wchar_t) == 4) {
        const std::string cases[] = {"n\xE9"
                                     "e.zpl",
                                     "\x80",
                                     "\xC3",
                                     "\xC0\xAF",
                                     "\xED\xA0\x80",
                                     "\xF4\x90\x80\x80",
                                     "a\xFF\xFE"
                                     "b\xC3\xA9",
                                     std::string("\0\x81", 2)};
        for (const std::string& bytes : cases) {
            const std::wstring path = FromPathBytes(bytes);
            EXPECT_EQ(ToPathBytes(path), bytes);
            EXPECT_EQ(path.find(L'\uFFFD'), std::wstring::npos);
        }
        // Shown as text, a kept byte reads as a four-character escape such as \xE9, while valid
        // UTF-8 next to it stays as it is.
        EXPECT_EQ(ToUtf8(FromPathBytes("n\xE9"
                                       "e.zpl")),
                  "n\\xE9e.zpl");
        EXPECT_EQ(ToUtf8(FromPathBytes("\xC0\xAF\xC3\xA9")), "\\xC0\\xAF\xC3\xA9");
    }
}
