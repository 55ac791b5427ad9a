#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/exception.h"
#include "common/text.h"
#include "script/dsl.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
DslCommands Parse(const std::string& text, bool strict = true, const DslFiles& files = {}) {
    return ParseScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(), strict, files);
}

// The parse error for the text, or nothing when it parses.
std::optional<std::string> ParseError(const std::string& text, bool strict = true) {
    try {
        Parse(text, strict);
        return std::nullopt;
    } catch (const Exception& e) {
        return std::string(e.what());
    }
}

template <class T> const T& As(const std::unique_ptr<CDslCommand>& c) {
    return dynamic_cast<const T&>(*c);
}
} // namespace

TEST(ScriptParseTest, LoopsCollectTheirBodiesAndNest) {
    const DslCommands flat = Parse("# a comment\nmsg Hello\nloop 2, 500\nsleep 100\nloop end\n");
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0]->type, kDslMessage);
    EXPECT_EQ(flat[0]->Describe(), "Hello");
    EXPECT_EQ(flat[0]->line, 2u);
    EXPECT_EQ(flat[1]->Describe(), "Loop count=2, delay=500");
    EXPECT_EQ(flat[1]->marker, L"\u250F");
    const auto& loop = As<CLoopCommand>(flat[1]);
    ASSERT_EQ(loop.body.size(), 1u);
    EXPECT_EQ(loop.body[0]->Describe(), "Wait for: 100ms");
    EXPECT_EQ(loop.body[0]->marker, L"\u2022");
    EXPECT_EQ(flat[2]->Describe(), "Loop end");
    EXPECT_EQ(flat[2]->marker, L"\u2517");
    EXPECT_EQ(flat[2]->line, 5u);
    for (const auto& c : flat)
        EXPECT_EQ(c->depth, 0);

    DslCommands nested = Parse("loop 2\n"
                               "  send_raw 01\n"
                               "  loop 3, 10\n"
                               "    recv 1\n"
                               "  loop end\n"
                               "  msg after the inner loop\n"
                               "loop end\n"
                               "msg done\n");
    ASSERT_EQ(nested.size(), 3u);
    auto& outer = dynamic_cast<CLoopCommand&>(*nested[0]);
    ASSERT_EQ(outer.body.size(), 4u);
    EXPECT_EQ(outer.body[0]->type, kDslSendRaw);
    EXPECT_EQ(outer.body[2]->type, kDslLoopEnd);
    EXPECT_EQ(outer.body[3]->Describe(), "after the inner loop");
    auto& inner = dynamic_cast<CLoopCommand&>(*outer.body[1]);
    ASSERT_EQ(inner.body.size(), 1u);
    EXPECT_EQ(inner.body[0]->Describe(), "Recv 1 bytes");
    EXPECT_EQ(nested[1]->type, kDslLoopEnd);
    EXPECT_EQ(nested[2]->Describe(), "done");

    // A loop's depth carries its whole body along.
    outer.IncrementDepth();
    EXPECT_EQ(outer.depth, 1);
    EXPECT_EQ(inner.depth, 1);
    EXPECT_EQ(inner.body[0]->depth, 1);
    // Display depths: each body one deeper than its loop, loop ends beside their loop.
    AssignDisplayDepths(nested);
    EXPECT_EQ(outer.depth, 0);
    EXPECT_EQ(outer.body[0]->depth, 1);
    EXPECT_EQ(inner.depth, 1);
    EXPECT_EQ(inner.body[0]->depth, 2);
    EXPECT_EQ(outer.body[2]->depth, 1);
    EXPECT_EQ(nested[1]->depth, 0);
}

TEST(ScriptParseTest, LinesAndTheirCommands) {
    // Each line alone; nothing expected means an unknown command.
    const struct {
        std::string line;
        std::optional<std::string> describe;
        int type;
    } cases[] = {
        {"msg Hello, World", "Hello, World", kDslMessage},
        {"MSG  Keeps Its Case  ", "Keeps Its Case", kDslMessage},
        {" \t msg padded \r", "padded", kDslMessage},
        {"sleep 250", "Wait for: 250ms", kDslWait},
        {"sleep 250, Waiting for the head, really", "Waiting for the head, really", kDslWait},
        {"sleep soon", "Wait for: 0ms", kDslWait},
        {"sleep 99999999999", "Wait for: 0ms", kDslWait}, // does not fit: 0
        {"send_raw 1B40", "Send []", kDslSendRaw},
        {"send_raw " + std::string(66, 'A'), "Send [+]", kDslSendRaw},
        {"send_raw 1B, 2, 3", std::nullopt, 0},
        {"recv 32", "Recv 32 bytes", kDslRecv},
        {"recv 16777216", "Recv 16777216 bytes", kDslRecv},
        {"recv 18446744073709551616", std::nullopt, 0},
        {"recv 0", std::nullopt, 0},
        {"recv 1, 2, 3", std::nullopt, 0},
        {"recv_file 10, out.bin, 300", "Recv 10 bytes", kDslRecvFile},
        {"recv_file 10", std::nullopt, 0},
        {"recv_file 0, out.bin", std::nullopt, 0},
        {"LOOP 3", "Loop count=3, delay=0", kDslLoop},
        {"loop 3x, 20ms", "Loop count=3, delay=20", kDslLoop},
        {"loop 5, 9999999", "Loop count=5, delay=3600000", kDslLoop},
        {"loop 0", std::nullopt, 0},
        {"loop END", std::nullopt, 0}, // only "end" ends a loop; END reads as the count 0
        {"Set On_Error=Continue", "Conf On_Error=Continue", kDslOption},
        {"set", std::nullopt, 0},
        {"msg", std::nullopt, 0},
        {"msg\tno space", std::nullopt, 0},
        {"hello", std::nullopt, 0},
        {"print hello", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Loops need their end to parse.
        const std::string text = c.line + "\n" + (c.type == kDslLoop ? "loop end\n" : "");
        const DslCommands lax = Parse(text, false);
        if (!c.describe) {
            EXPECT_TRUE(lax.empty()) << c.line;
            EXPECT_EQ(ParseError(text), "Unsupported command on line 1") << c.line;
            continue;
        }
        ASSERT_FALSE(lax.empty()) << c.line;
        EXPECT_EQ(lax[0]->type, c.type) << c.line;
        EXPECT_EQ(lax[0]->Describe(), c.describe) << c.line;
        EXPECT_EQ(ParseError(text), std::nullopt) << c.line;
    }
}

TEST(ScriptParseTest, ArgumentsOfSendAndReceive) {
    const struct {
        std::string text;
        Bytes data;
    } hex[] = {
        {"1B40", {0x1B, 0x40}},
        {"123", {0x01, 0x23}}, // an odd count: the first digit alone
        {"abCDef", {0xAB, 0xCD, 0xEF}},
        {"1B4G00", {0x1B}}, // stops at the first pair that is not hexadecimal
        {"1B 40", {0x01}},  // five characters: "1", then "B " stops
    };
    for (const auto& h : hex) {
        const DslCommands c = Parse("send_raw " + h.text + "\n");
        ASSERT_EQ(c.size(), 1u) << h.text;
        EXPECT_EQ(As<CSendCommand>(c[0]).data, h.data) << h.text;
        EXPECT_EQ(As<CSendCommand>(c[0]).timeoutMs, 0u);
    }
    for (const char* none : {"zz", "z12", "G"})
        EXPECT_EQ(ParseError(std::string("send_raw ") + none),
                  "Failed to convert hex string to binary data")
            << none;
    EXPECT_EQ(ParseError(std::string("send_raw \0"
                                     "1B\n",
                                     13)),
              "Failed to convert hex string to binary data"); // starts with a zero byte

    const DslCommands timed = Parse("send_raw 1B40, 700\nrecv 4, 250\n");
    EXPECT_EQ(As<CSendCommand>(timed[0]).timeoutMs, 700u);
    EXPECT_EQ(As<CRecvCommand>(timed[1]).timeoutMs, 250u);
    EXPECT_EQ(As<CRecvCommand>(timed[1]).count, 4u);
    // The buffer waits for the run: a large count costs nothing when parsed.
    EXPECT_TRUE(As<CRecvCommand>(Parse("recv 16777216\n")[0]).buffer.empty());

    // Relative names are taken from the script's folder; "+" (append) stays in front.
    test::TempDir dir;
    test::WriteFileBytes(dir / "job.bin", {1, 2, 3});
    DslFiles files;
    files.folder = test::WidePath(dir.path());
    const DslCommands withFiles = Parse("send_file job.bin, 900\n"
                                        "recv_file 8, reply.bin\n"
                                        "recv_file 8, +log.bin, 40\n",
                                        true, files);
    const auto& send = As<CSendCommand>(withFiles[0]);
    EXPECT_EQ(send.type, kDslSendFile);
    EXPECT_EQ(send.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(send.fileName, L"job.bin"); // as written, for display
    EXPECT_EQ(send.timeoutMs, 900u);
    EXPECT_EQ(As<CRecvCommand>(withFiles[1]).fileName, test::WidePath(dir / "reply.bin"));
    EXPECT_EQ(As<CRecvCommand>(withFiles[2]).fileName, L"+" + test::WidePath(dir / "log.bin"));
    EXPECT_EQ(As<CRecvCommand>(withFiles[2]).timeoutMs, 40u);
    // An absolute name stays as it is; a file that cannot be read ends the parse.
    const std::wstring absolute = test::WidePath(dir / "job.bin");
    EXPECT_EQ(As<CSendCommand>(Parse("send_file " + ToUtf8(absolute) + "\n", true,
                                     DslFiles{L"/elsewhere", nullptr})[0])
                  .data,
              (Bytes{1, 2, 3}));
    try {
        Parse("send_file missing.bin\n", true, files);
        FAIL() << "a missing file was taken";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cant read file: " + ToUtf8(test::WidePath(dir / "missing.bin")));
    }
}

TEST(ScriptParseTest, FilesOfOneScriptAreLoadedUpToTheLimitAllTogether) {
    // Nine MiB named twice: the second line would take the script past 16 MiB.
    test::TempDir dir;
    test::WriteFileBytes(dir / "big.bin", Bytes(9u << 20, 0x5A));
    test::WriteFileBytes(dir / "small.bin", Bytes(100, 0x11));
    DslFiles files;
    files.folder = test::WidePath(dir.path());
    const DslCommands fits = Parse("send_file big.bin\nsend_file small.bin\n", true, files);
    EXPECT_EQ(fits.size(), 2u);
    try {
        Parse("send_file small.bin\n# again\nsend_file big.bin\nsend_file big.bin\n", true, files);
        FAIL() << "a script past the load limit was taken";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Line 4: the files of the script's send_file lines add up to more "
                               "than 16777216 bytes");
    }
    // A reader of our own (no size to look at first) is held to the same total.
    int reads = 0;
    files.read = [&](const std::wstring&) {
        ++reads;
        return Bytes(6u << 20, 0);
    };
    try {
        Parse("send_file a\nsend_file b\nsend_file c\nsend_file d\n", true, files);
        FAIL() << "a script past the load limit was taken";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Line 3: the files of the script's send_file lines add up to more "
                               "than 16777216 bytes");
    }
    EXPECT_EQ(reads, 3);
}

TEST(ScriptParseTest, ParseErrorsAndLineNumbers) {
    const struct {
        std::string text;
        std::optional<std::string> error;
    } cases[] = {
        {"hello\n", "Unsupported command on line 1"},
        // An empty line is not counted; a comment line and a blank one are.
        {"msg a\n\nmsg b\n# c\n   \nbogus\n", "Unsupported command on line 5"},
        // With CR LF line ends an "empty" line holds a CR, and counts.
        {"msg a\r\n\r\nbogus\r\n", "Unsupported command on line 3"},
        {"msg no line end at the end", std::nullopt},
        {"", std::nullopt},
        {"# only\n\n#comments\n", std::nullopt},
        {"loop end\n", "Loop end without loop begin"},
        {"loop 2\nmsg a\nloop end\nloop end\n", "Loop end without loop begin"},
        {"loop 2\nmsg a\n", "Loop begin not terminated with loop end"},
        {"loop 2\nloop 3\nloop end\n", "Loop begin not terminated with loop end"},
        // Counts a receive can never need are refused before anything is held.
        {"msg a\nrecv 16777217\n", "Line 2: recv of 16777217 bytes; a receive takes at most 16777216 bytes"},
        {"recv_file 1000000000, out.bin\n",
         "Line 1: recv of 1000000000 bytes; a receive takes at most 16777216 bytes"},
        {"recv 18446744073709551615\n",
         "Line 1: recv of 18446744073709551615 bytes; a receive takes at most 16777216 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseError(c.text), c.error) << c.text;
    // Lax mode drops what it does not know and keeps the rest.
    const DslCommands lax = Parse("hello\nmsg kept\nloop END\n", false);
    ASSERT_EQ(lax.size(), 1u);
    EXPECT_EQ(lax[0]->Describe(), "kept");
    EXPECT_EQ(lax[0]->line, 2u);

    // Loops nest 64 deep at most, so that nothing recurses without bound.
    auto nestedLoops = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += "loop 1\n";
        text += "msg deep\n";
        for (size_t i = 0; i < depth; ++i)
            text += "loop end\n";
        return text;
    };
    EXPECT_EQ(ParseError(nestedLoops(kDslMaxLoopDepth)), std::nullopt);
    EXPECT_EQ(ParseError(nestedLoops(kDslMaxLoopDepth + 1)),
              "Loops nested deeper than 64 levels on line 65");
}
