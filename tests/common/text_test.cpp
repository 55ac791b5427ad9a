#include <gtest/gtest.h>

#include "common/text.h"

using namespace orva::common;

TEST(TextTest, WidenBytesMapsEachByteToOneCharacter) {
    const std::string bytes = "caf\xC3\xA9";
    const std::wstring wide = WidenBytes(bytes);
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_EQ(wide[3], L'\xC3');
    EXPECT_EQ(wide[4], L'\xA9');
}

TEST(TextTest, Utf8RoundTripsEveryPlane) {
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
    for (const Case& c : cases)
        EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextTest, FormatPrintfGrowsBeyondItsFirstBuffer) {
    const std::string long_text(1000, 'x');
    EXPECT_EQ(FormatPrintf("[%s]", long_text.c_str()), "[" + long_text + "]");
    EXPECT_EQ(FormatPrintf("%llu", 4194305ull), "4194305");
}
