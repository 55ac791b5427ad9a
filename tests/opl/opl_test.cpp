/*
 * Checks how an OPL byte stream is cut into commands and how one-label jobs are built. Lengths
 * walks a stream with OplCommands, records each command's length and checks that every command
 * lies inside the buffer. The tests feed it fixed-length commands, raster blocks sized by their
 * header and data blocks sized by their length field, then short, bad, overflowing and random
 * input. A bad byte ends the walk, and TraceCapture collects the trace line it leaves. The last
 * tests trim blank lines with OplLabelBuilder and compare a whole job byte for byte.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/trace.h"
#include "opl/opl.h"

using namespace orva;

namespace {
std::vector<uint64_t> Lengths(const Bytes& stream) {
    std::vector<uint64_t> out;
    for (const OplCommand& c : OplCommands{stream.data(), stream.size()}) {
        EXPECT_GE(c.data, stream.data());
        EXPECT_LE(c.data + c.length, stream.data() + stream.size());
        out.push_back(c.length);
    }
    return out;
}

// Twelve bytes: ESC 'D' and the bits per pixel, then the line count written at offset 4 and the
// pixels per line at offset 8.
Bytes RasterHeader(uint8_t bpp, uint32_t lines, uint32_t pixels) {
    Bytes h{0x1B, 'D', bpp, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteLe32(h.data() + 4, lines);
    WriteLe32(h.data() + 8, pixels);
    return h;
}

// Collects trace lines while a test raises the trace level.
std::vector<std::string> g_lines;
// The sink lambda captures nothing, so lines go to the global g_lines; the destructor sets the
// level back to 0 and removes the sink.
struct TraceCapture {
    TraceCapture() {
        g_lines.clear();
        common::g_traceLevel = 1;
        common::SetTraceSink([](const char* line) { g_lines.emplace_back(line); });
    }
    ~TraceCapture() {
        common::g_traceLevel = 0;
        common::SetTraceSink(nullptr);
    }
};
} // namespace

TEST(OplIteratorTest, FramesCommandsByTheirTable) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<uint64_t> lengths;
    };
    // 3 lines of 12 one-bit pixels take 2 bytes each, so the 6 payload bytes and the 12-byte
    // header make the 18 expected below.
    Bytes d = RasterHeader(1, 3, 12);
    d.resize(d.size() + 6, 0xAA);
    // A 17-byte header followed by the 5 data bytes it announces, 22 in all.
    Bytes z{0x1B, 'Z', 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    Bytes zShort(z.begin(), z.end() - 1);
    // Each case lists the expected lengths in order: the fixed commands x, q, n, t, X and M take
    // 2, 3, 4, 6, 7 and 10 bytes, and an incomplete last command, fixed or a data block, yields
    // nothing and ends the walk.
    const Case cases[] = {
        {"two and three bytes", {0x1B, 0x40, 0x1B, 0x41, 0x05}, {2, 3}},
        {"every fixed length", {0x1B, 'x', 0x1B, 'q', 1, 0x1B, 'n', 1, 0, 0x1B, 't', 1, 2, 3, 4,
                                0x1B, 'X', 1, 2, 3, 4, 5, 0x1B, 'M', 1, 2, 3, 4, 5, 6, 7, 8},
         {2, 3, 4, 6, 7, 10}},
        {"raster block carries its lines", d, {18}},
        {"data block carries its length", z, {22}},
        {"data block one byte short ends silently", zShort, {}},
        {"lone ESC at the end", {0x1B, 0x40, 0x1B}, {2}},
        {"fixed command cut short", {0x1B, 0x40, 0x1B, 'M', 1, 2}, {2}},
        {"empty stream", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lengths(c.stream), c.lengths) << c.name;
}

TEST(OplIteratorTest, BadBytesEndTheWalkWithOneTraceLine) {
    TraceCapture capture;
    const Bytes nonEsc{0x41, 0x1B, 0x40};
    // A first byte that is not ESC yields no command at all.
    EXPECT_TRUE(Lengths(nonEsc).empty());
    const Bytes unsupported{0x1B, 0x40, 0x1B, 0x21, 0x1B, 0x40};
    // The walk stops at command 0x21 after the first command, so the final ESC 0x40 is never
    // reached.
    EXPECT_EQ(Lengths(unsupported), std::vector<uint64_t>{2});
    ASSERT_EQ(g_lines.size(), 2u);
    // Trace lines are compared verbatim, prefix included.
    EXPECT_EQ(g_lines[0], "[217:COplIterator::ReadNext,0037] Unexpected data - non-ESC: 65");
    EXPECT_EQ(g_lines[1], "[217:COplIterator::ReadNext,0047] Unsupported varlen command: 33");
}

TEST(OplIteratorTest, OverflowingRasterHeaderNeverReadsOutside) {
    // bits per pixel 255 x pixels 0x01010101 wraps in 32 bits; the walk must
    // only ever accept what is really there.
    Bytes huge = RasterHeader(255, 0xFFFFFFFF, 0x01010101);
    huge.resize(huge.size() + 64, 0);
    for (const OplCommand& c : OplCommands{huge.data(), huge.size()})
        EXPECT_LE(c.length, huge.size());
    // 12 bytes a line x 0xFFFFFFFF lines is 0xFFFFFFF4 in 32 bits: with the
    // header that is 2^32 bytes, which must not wrap to an empty command.
    Bytes wrap = RasterHeader(1, 0xFFFFFFFF, 96);
    wrap.resize(wrap.size() + 64, 0xFF);
    EXPECT_TRUE(Lengths(wrap).empty());
    // The data block's length field is far larger than the bytes that follow, so nothing is
    // framed.
    Bytes zHuge{0x1B, 'Z', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Lengths(zHuge).empty());
}

TEST(OplIteratorTest, RandomStreamsStayInsideTheirBuffer) {
    // A fixed seed makes the 2000 rounds the same on every run; the alphabet leans on command
    // bytes, so headers and length fields come up often.
    std::mt19937 rng(1234);
    const uint8_t alphabet[] = {0x1B, 'D', 'Z', 'A', 'M', 'X', 0, 1, 2, 0xFF};
    for (int round = 0; round < 2000; ++round) {
        Bytes stream(rng() % 64);
        for (uint8_t& b : stream)
            b = alphabet[rng() % sizeof alphabet];
        uint64_t total = 0;
        for (const OplCommand& c : OplCommands{stream.data(), stream.size()})
            total += c.length;
        // The lengths can add up to at most the stream size only if no command overlaps another or
        // runs past the end.
        ASSERT_LE(total, stream.size());
    }
}

TEST(OplIteratorTest, EndIteratorAndPostIncrement) {
    const Bytes s{0x1B, 0x40, 0x1B, 0x45};
    COplIterator it(s.data(), s.size());
    EXPECT_FALSE(it.AtEnd());
    // Post-increment hands back the old position, the first command.
    COplIterator before = it++;
    EXPECT_EQ(before->data, s.data());
    EXPECT_EQ(it->data, s.data() + 2);
    ++it;
    EXPECT_TRUE(it.AtEnd());
    // A finished iterator equals a default-constructed one, which serves as the end.
    EXPECT_EQ(it, COplIterator());
    EXPECT_TRUE(COplIterator(nullptr, 10).AtEnd());
}

TEST(OplLabelBuilderTest, TrimsTrailingBlankLinesOnly) {
    OplLabelBuilder b;
    // Two bytes a line give 16 pixels per line.
    b.SetLines({{0, 0}, {1, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(b.LineCount(), 4u);
    EXPECT_EQ(b.PixelsPerLine(), 16u);
    // Returns the line count from before the trim, 4 here and 2 below; only the two trailing blank
    // lines go, and the blank first line stays.
    EXPECT_EQ(b.TrimTrailingBlankLines(), 4u);
    EXPECT_EQ(b.LineCount(), 2u);
    EXPECT_EQ(b.lines.size(), 2u);

    OplLabelBuilder blank;
    blank.SetLines({{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(blank.TrimTrailingBlankLines(), 2u);
    EXPECT_EQ(blank.LineCount(), 0u);
    EXPECT_EQ(blank.PixelsPerLine(), 24u); // the width of the former lines stays
}

TEST(OplLabelBuilderTest, OneLabelJobBytes) {
    // The third line is blank and is trimmed, so the raster header announces 2 lines of 16 pixels.
    const Bytes job = BuildOneLabelJob({{0x80, 0x01}, {0xFF, 0x00}, {0, 0}});
    const Bytes expected{0x1B, 0x73, 1, 0, 0, 0,              // s 1
                         0x1B, 0x6E, 1, 0,                    // n 1
                         0x1B, 0x44, 1, 0, 2, 0, 0, 0, 16, 0, 0, 0, // D: 2 lines x 16 pixels
                         0x80, 0x01, 0xFF, 0x00,              // the trimmed lines
                         0x1B, 0x45, 0x1B, 0x51};             // E Q
    EXPECT_EQ(job, expected);
    EXPECT_EQ(job.size(), 30u);
    // 6 and 4 for s and n, 16 for the 12-byte header plus its 4 bytes of lines, then 2 each for E
    // and Q.
    EXPECT_EQ(Lengths(job), (std::vector<uint64_t>{6, 4, 16, 2, 2}));

    OplLabelBuilder empty;
    // With no lines, Build still writes a raster header: 1 bit per pixel, 0 lines and 0 pixels.
    EXPECT_EQ(empty.Build(), (Bytes{0x1B, 0x44, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}
