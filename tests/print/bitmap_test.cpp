#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/exception.h"
#include "print/bitmap.h"
#include "tests/support/bitmap_files.h"

using namespace orva;
using test::MakeBitmap;
namespace bmp = test::bmp;

namespace {
// What ReadBitmap throws for the data, or nothing when it takes it.
std::optional<std::string> Refusal(const Bytes& data) {
    try {
        ReadBitmap(data.data(), data.size());
        return std::nullopt;
    } catch (const common::Exception& e) {
        EXPECT_EQ(e.code(), 0u);
        return std::string(e.what());
    }
}

Bytes With32(Bytes b, size_t at, uint32_t v) {
    WriteLe32(b.data() + at, v);
    return b;
}
Bytes With16(Bytes b, size_t at, uint16_t v) {
    test::PutLe16(b, at, v);
    return b;
}
// The bytes with a file size field that matches their length.
Bytes Sized(Bytes b) {
    const auto size = static_cast<uint32_t>(b.size());
    return With32(std::move(b), bmp::kFileSize, size);
}

const std::vector<Bytes> kRows{{0x00, 0xFF, 0x0F}, {0x12, 0x34, 0x56}, {0xF0, 0xAA, 0x55}};

// The one-label job with these raster lines, unchanged (no trimming).
Bytes Job(uint32_t pixels, const std::vector<Bytes>& lines) {
    Bytes job{0x1B, 0x73, 0x01, 0x00, 0x00, 0x00, 0x1B, 0x6E, 0x01, 0x00, 0x1B,
              0x44, 0x01, 0x00, 0,    0,    0,    0,    0,    0,    0,    0};
    WriteLe32(job.data() + 14, static_cast<uint32_t>(lines.size()));
    WriteLe32(job.data() + 18, pixels);
    for (const Bytes& l : lines)
        job.insert(job.end(), l.begin(), l.end());
    job.insert(job.end(), {0x1B, 0x45, 0x1B, 0x51});
    return job;
}

std::vector<Bytes> Inverted(std::vector<Bytes> rows) {
    for (Bytes& r : rows)
        for (uint8_t& b : r)
            b = static_cast<uint8_t>(~b);
    return rows;
}
} // namespace

TEST(BitmapTest, HeaderChecksInOrderWithTheirMessages) {
    // 20 x 3 at one bit: stride 4, so 74 bytes in all; the padding is 0x77.
    const Bytes one = MakeBitmap(20, 3, 1, kRows, {0, 0, 0, 0, 255, 255, 255, 0}, 0x77);
    ASSERT_EQ(one.size(), 74u);
    ASSERT_EQ(Refusal(one), std::nullopt);
    const Bytes rgb = test::SolidBitmap(4, 2, 24, {0, 0, 0});
    ASSERT_EQ(Refusal(rgb), std::nullopt);
    Bytes small(20, 0);
    small[0] = 'B';
    small[1] = 'M';
    small = With32(Sized(small), bmp::kDataOffset, 14);

    const std::string pos = "Invalid seek/read pos";
    const struct {
        const char* name;
        Bytes data;
        std::string message;
    } cases[] = {
        {"one byte", {'B'}, pos},
        {"magic is read before the length is checked again", {'B', 'X'}, "Incorrect bitmap magic"},
        {"not BM", With16(one, 0, 0x4D58), "Incorrect bitmap magic"},
        {"no room for the size", {'B', 'M', 5, 0, 0}, pos},
        {"size one more than the file", With32(one, bmp::kFileSize, 75), "Incorrect file size"},
        {"size one less than the file", With32(one, bmp::kFileSize, 73), "Incorrect file size"},
        {"no room for the data offset", Sized({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}), pos},
        {"data offset inside the file header", With32(one, bmp::kDataOffset, 13),
         "Incorrect data offset 13"},
        {"data offset past the end", With32(one, bmp::kDataOffset, 75), "Incorrect data offset 75"},
        {"data offset as a signed number", With32(one, bmp::kDataOffset, 0xFFFFFFFF),
         "Incorrect data offset -1"},
        {"data offset is checked before the info header's room",
         With32(small, bmp::kDataOffset, 21), "Incorrect data offset 21"},
        {"no room for the info header", small, pos},
        {"core header", With32(one, bmp::kHeaderSize, 12), "Unsupported dib size 12"},
        {"two planes", With16(one, bmp::kPlanes, 2), "Unexpected planes count 2"},
        {"four bits", With16(one, bmp::kBits, 4), "Unsupported bits count 4"},
        {"RLE at eight bits: the depth goes first",
         With32(With16(one, bmp::kBits, 8), bmp::kCompression, 1), "Unsupported bits count 8"},
        {"bit fields", With32(rgb, bmp::kCompression, 3), "Unsupported compression 3"},
        {"raw size past the end", With32(one, bmp::kRawSize, 13), "Raw size too large 13"},
        {"one bit without two colours", With32(one, bmp::kColorsUsed, 0),
         "Unexpected colors count 0"},
        {"24 bits with a palette", With32(rgb, bmp::kColorsUsed, 2), "Unexpected colors count 2"},
        {"info header past the end", With32(one, bmp::kHeaderSize, 61), pos},
        {"palette past the end", With32(one, bmp::kHeaderSize, 56), pos},
        {"one row missing, one bit", With32(one, bmp::kHeight, 4), pos},
        {"one row missing, 24 bits", With32(rgb, bmp::kHeight, 3), pos},
        {"most negative height", With32(rgb, bmp::kHeight, 0x80000000), pos},
        // Widths whose 32-bit row size would wrap to a few bytes: a row must
        // never be read past its stride.
        {"huge width, one bit", With32(one, bmp::kWidth, 0xFFFFFFE1), pos},
        {"huge width, 24 bits", With32(rgb, bmp::kWidth, 0x0AAAAAAB), pos},
        {"huge width, 32 bits", With32(With16(rgb, bmp::kBits, 32), bmp::kWidth, 0x08000001), pos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(c.data), c.message) << c.name;

    try {
        ReadBitmap(nullptr, 74);
        FAIL() << "a null buffer was taken";
    } catch (const common::Exception& e) {
        EXPECT_STREQ(e.what(), "Bad buffer");
    }
}

TEST(BitmapTest, OneBitRowsAreCopiedAndInvertedByThePalette) {
    const std::vector<uint8_t> blackWhite{0, 0, 0, 0, 255, 255, 255, 0};
    const std::vector<uint8_t> whiteBlack{255, 255, 255, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        Bytes bitmap;
        Bytes job;
    } cases[] = {
        // The stored 0 bits are the dark colour, so every byte is inverted.
        {"black, white", MakeBitmap(20, 3, 1, kRows, blackWhite, 0x77), Job(24, Inverted(kRows))},
        {"white, black", MakeBitmap(20, 3, 1, kRows, whiteBlack, 0x77), Job(24, kRows)},
        {"equally bright", MakeBitmap(20, 3, 1, kRows, {0, 0, 128, 0, 128, 0, 0, 0}),
         Job(24, kRows)},
        // Brightness is the brightest channel, not a weighted grey: red 200 is
        // brighter than grey 100.
        {"red, grey", MakeBitmap(20, 3, 1, kRows, {0, 0, 200, 0, 100, 100, 100, 0}),
         Job(24, kRows)},
        // Rows go in the order they are stored, whichever way up the bitmap is.
        {"top-down", MakeBitmap(20, -3, 1, kRows, whiteBlack), Job(24, kRows)},
        // Blank rows at the end stay on this path.
        {"blank last row", MakeBitmap(9, 2, 1, {{0x80, 0x80}, {0, 0}}, whiteBlack),
         Job(16, {{0x80, 0x80}, {0, 0}})},
    };
    for (const auto& c : cases) {
        const Bytes job = ReadBitmap(c.bitmap.data(), c.bitmap.size());
        EXPECT_EQ(job, c.job) << c.name;
    }
    const Bytes first = ReadBitmap(cases[0].bitmap.data(), cases[0].bitmap.size());
    EXPECT_EQ(first.size(), 6u + 4 + 12 + 9 + 2 + 2);
}

TEST(BitmapTest, BitmapsWithoutPixelsMakeNoJob) {
    // Neither a raster block that claims lines it does not carry nor an empty
    // label: no job at all.
    const Bytes noWidth = MakeBitmap(0, 3, 1, {{}, {}, {}});
    const Bytes noRows = MakeBitmap(20, 0, 1, {});
    const Bytes noRowsRgb = MakeBitmap(5, 0, 24, {});
    const Bytes noWidthRgba = MakeBitmap(0, 4, 32, {{}, {}, {}, {}});
    for (const Bytes* b : {&noWidth, &noRows, &noRowsRgb, &noWidthRgba})
        EXPECT_TRUE(ReadBitmap(b->data(), b->size()).empty());
    // A palette past the end is still refused.
    const Bytes cut = Sized(Bytes(noRows.begin(), noRows.begin() + 58));
    EXPECT_EQ(Refusal(With32(cut, bmp::kDataOffset, 58)), "Invalid seek/read pos");
}

TEST(BitmapTest, ColourBitmapsAreHalftonedAndLoseTrailingPaperRows) {
    // Ten pixels a row: black, white with the last pixel black, white with the
    // first pixel black, then three rows of paper. Pure black and white take no
    // diffused error, so the dots are exact.
    auto picture = [](uint16_t bits) {
        const size_t size = bits / 8;
        auto pixel = [&](bool dark) {
            Bytes p(size, dark ? 0x00 : 0xFF);
            if (size == 4)
                p[3] = 0; // the unused byte
            return p;
        };
        std::vector<Bytes> rows;
        for (int y = 0; y < 6; ++y) {
            Bytes row;
            for (int x = 0; x < 10; ++x) {
                const bool dark = y == 0 || (y == 1 && x == 9) || (y == 2 && x == 0);
                const Bytes p = pixel(dark);
                row.insert(row.end(), p.begin(), p.end());
            }
            rows.push_back(row);
        }
        return MakeBitmap(10, 6, bits, rows); // 24 bits: two padding bytes of 0 (black) a row
    };
    const Bytes expected = Job(16, {{0xFF, 0xC0}, {0x00, 0x40}, {0x80, 0x00}});
    for (uint16_t bits : {24, 32}) {
        const Bytes b = picture(bits);
        EXPECT_EQ(ReadBitmap(b.data(), b.size()), expected) << bits << " bits";
    }

    // All paper: every line is trimmed, the width stays.
    const Bytes white = test::SolidBitmap(16, 4, 24, {255, 255, 255});
    EXPECT_EQ(ReadBitmap(white.data(), white.size()), Job(16, {}));
    // At 32 bits the fourth byte is not a colour: paper with it 0 is still paper.
    const Bytes paper = test::SolidBitmap(64, 16, 32, {255, 255, 255, 0});
    EXPECT_EQ(ReadBitmap(paper.data(), paper.size()), Job(64, {}));
}
