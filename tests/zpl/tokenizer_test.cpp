/*
 * Cuts ZPL strings with Tokenize and checks the token texts, the fields of each token, how a
 * delimiter change is carried forward, and how MakeZplCommand turns tokens into commands. It also
 * checks SplitParams and the number readers ParseNumber, ParseInt, ParseUInt and ParseByte. The
 * helpers copy string views into owned strings, so results compare against plain vector literals
 * and print readably when a check fails.
 */
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <string>
#include <vector>

#include "zpl/commands.h"
#include "zpl/tokenizer.h"

using namespace TmZpl;

namespace {
// Tokens hold views into the input, so each text is copied out before the token vector returned by
// Tokenize goes away.
std::vector<std::string> Texts(std::string_view input) {
    std::vector<std::string> out;
    for (const ZplToken& t : Tokenize(input))
        out.emplace_back(t.text);
    return out;
}
// The default limit is the largest size_t, so there is no cap on the number of splits; with limit
// 1, "E:MY:FONT.TTF" splits once and the rest stays whole.
std::vector<std::string> Pieces(std::string_view text, char delimiter, size_t limit = static_cast<size_t>(-1)) {
    std::vector<std::string> out;
    for (std::string_view p : SplitParams(text, delimiter, limit))
        out.emplace_back(p);
    return out;
}
using V = std::vector<std::string>;
} // namespace

// The cases show that text before any prefix yields no tokens at all, while a stray byte keeps the
// tokens already cut and drops everything after it. After ~CC+ the command prefix is '+', and a
// '^' becomes plain field data.
TEST(ZplTokenizerTest, CutsInputIntoCommands) {
    struct Case {
        const char* name;
        std::string input;
        V texts;
    } cases[] = {
        {"simple label", "^XA^FO10,20^FDHello^FS^XZ", {"^XA", "^FO10,20", "^FDHello", "^FS", "^XZ"}},
        {"white space between commands", " \r\n^XA\n\t^FS \n", {"^XA", "^FS"}},
        {"token text trimmed as a whole", "^FD  Hi  ^FS", {"^FD  Hi", "^FS"}},
        {"control bytes where a token starts", "\x02 \x0F\n\x03^FO1,1", {"\x02", "\x0F", "\x03", "^FO1,1"}},
        {"control bytes after a command are its data", "^FO1,1\x0F\x03", {"^FO1,1\x0F\x03"}},
        {"control byte inside a command is data", "^FDa\x03" "b^FS", {"^FDa\x03" "b", "^FS"}},
        {"leading text stops everything", "hello^XA", {}},
        {"prefix with one code byte", "^X", {}},
        {"CD without its byte", "^XA^CD", {"^XA"}},
        {"stray byte ends the stream", "\x02x^XZ", {"\x02"}},
        {"stray byte after a prefix change", "^CD;x^XZ", {"^CD;"}},
        {"byte-order mark skipped", "\xEF\xBB\xBF^XA^XZ", {"^XA", "^XZ"}},
        {"alternative default prefixes", "\x1EXA\x10JS\x1EXZ", {"\x1EXA", "\x10JS", "\x1EXZ"}},
        {"tilde ends field data", "^FDa~b^FS", {"^FDa", "~b^FS"}},
        {"changed caret", "~CC+\n+XA+FO1,1^FDx+XZ", {"~CC+", "+XA", "+FO1,1^FDx", "+XZ"}},
        {"changed tilde", "^CT#^XA#JSA^XZ", {"^CT#", "^XA", "#JSA", "^XZ"}},
    };
    // The case name goes into the failure message, so a failing row can be told apart from the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(Texts(c.input), c.texts) << c.name;
}

// The last token starts with '~', so its prefix is the tilde, and the FD token's params() is the
// text after its two-letter command.
TEST(ZplTokenizerTest, TokenFields) {
    const std::string input = "^XA^FO10,20^FDHello^FS~XZ";
    const auto tokens = Tokenize(input);
    // ASSERT rather than EXPECT, because the indexing below needs all five tokens.
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].code, 0x5841);
    EXPECT_EQ(tokens[1].code, 0x464F);
    EXPECT_EQ(tokens[2].params(), "Hello");
    EXPECT_EQ(tokens[4].prefix, '~');
    EXPECT_EQ(tokens[0].prefix, '^');
    // Views into the caller's input, not copies.
    EXPECT_EQ(tokens[2].text.data(), input.data() + 11);
    // The leading blanks of field data stay in the parameter text.
    EXPECT_EQ(Tokenize("^FD  Hi  ^FS")[0].params(), "  Hi");
}

// Between ^CD; and ^CD, every token carries ';', so "^LH5;6" reads as the two parameters 5 and 6;
// tokens after the second CD go back to ','.
TEST(ZplTokenizerTest, DelimiterChangeTravelsWithTheTokens) {
    const auto tokens = Tokenize("^XA^CD;^LH5;6^CD,^FO1,2");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].delimiter, ',');
    EXPECT_EQ(tokens[1].delimiter, ';'); // the CD token already carries the new one
    EXPECT_EQ(tokens[2].delimiter, ';');
    EXPECT_EQ(tokens[3].delimiter, ',');
    EXPECT_EQ(MakeZplCommand(tokens[2])->describe(), "LabelHome: [5, 6]");
}

// Each control byte is a token of its own and maps to its own command, and such a token has no
// parameter text.
TEST(ZplTokenizerTest, ControlBytesAreCommands) {
    const auto tokens = Tokenize("\x02\x0F\x03");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(MakeZplCommand(tokens[0])->describe(), "FormatStart");
    EXPECT_EQ(MakeZplCommand(tokens[1])->describe(), "<<EOF");
    EXPECT_EQ(MakeZplCommand(tokens[2])->describe(), "FormatEnd");
    EXPECT_EQ(tokens[1].params(), "");
}

// Tokenizing and turning tokens into commands are separate steps: lowercase ^xa and the unknown
// ^QQ still become tokens, and each gives an unsupported command whose describe() is the bare
// code.
TEST(ZplTokenizerTest, EveryTokenGivesOneCommand) {
    const auto tokens = Tokenize("^xa^XA~SD5^QQ1^FDx^XZ");
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_NE(dynamic_cast<ZplUnsupportedCommand*>(MakeZplCommand(tokens[0]).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZplSetDarknessCmd*>(MakeZplCommand(tokens[2]).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZplUnsupportedCommand*>(MakeZplCommand(tokens[3]).get()), nullptr);
    EXPECT_EQ(MakeZplCommand(tokens[3])->describe(), "QQ");
}

// A trailing empty piece is dropped, but leading and inner empty pieces are kept; empty text gives
// one empty piece; each piece is trimmed; a character other than the delimiter stays inside its
// piece.
TEST(SplitParamsTest, Pieces) {
    EXPECT_EQ(Pieces("5,,7,", ','), (V{"5", "", "7"}));
    EXPECT_EQ(Pieces("", ','), (V{""}));
    EXPECT_EQ(Pieces("1,2,", ','), (V{"1", "2"}));
    EXPECT_EQ(Pieces("1,,2", ','), (V{"1", "", "2"}));
    EXPECT_EQ(Pieces(",1", ','), (V{"", "1"}));
    EXPECT_EQ(Pieces(" a , b ", ','), (V{"a", "b"}));
    EXPECT_EQ(Pieces("E:MY:FONT.TTF", ':', 1), (V{"E", "MY:FONT.TTF"}));
    EXPECT_EQ(Pieces("a;b,c", ';'), (V{"a", "b,c"}));
}

// A leading number is read and trailing text is ignored ("12abc" gives 12, "1e" gives 1), but a
// '+' sign, leading blanks or no digits at all give nothing.
TEST(NumberReadersTest, ParseNumber) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {{"12abc", 12},   {"-2.5", -2.5}, {"+1", std::nullopt}, {" 1", std::nullopt},
                 {"", std::nullopt}, {"abc", std::nullopt}, {"1e3", 1000}, {".5", 0.5},
                 {"3.", 3},       {"1e", 1},      {"-", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
    // Infinity and NaN names are read in any case, with an optional minus sign.
    EXPECT_TRUE(std::isinf(*ParseNumber("INF")));
    EXPECT_TRUE(std::isinf(*ParseNumber("-Infinity")));
    EXPECT_TRUE(std::isnan(*ParseNumber("nan")));
    // Too small for a double reads as zero, too large as infinite.
    for (const char* tiny : {"1e-400", "-1e-400", "0.0000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000001",
                             "123e-99999999999999999999"})
        EXPECT_EQ(ParseNumber(tiny), 0.0) << tiny;
    EXPECT_EQ(ParseNumber("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseNumber("-0.001e99999"), -std::numeric_limits<double>::infinity());
}

// Values just past the 32-bit bounds give nothing rather than being clamped; ParseByte takes
// leading zeros and rejects values above 255.
TEST(NumberReadersTest, IntegerReaders) {
    EXPECT_EQ(ParseInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseInt("2147483647x"), INT32_MAX);
    EXPECT_EQ(ParseInt("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInt("-"), std::nullopt);
    EXPECT_EQ(ParseInt("+5"), std::nullopt);
    EXPECT_EQ(ParseUInt("4294967295"), 4294967295u);
    EXPECT_EQ(ParseUInt("4294967296"), std::nullopt);
    EXPECT_EQ(ParseUInt("-1"), std::nullopt);
    EXPECT_EQ(ParseByte("255"), 255);
    EXPECT_EQ(ParseByte("256"), std::nullopt);
    EXPECT_EQ(ParseByte("007"), 7);
    EXPECT_EQ(ParseByte("x"), std::nullopt);
}
