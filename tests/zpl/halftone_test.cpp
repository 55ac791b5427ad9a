#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <random>
#include <vector>

#include "zpl/halftone.h"

using namespace orva;

namespace {

using Bytes = std::vector<uint8_t>;

// A row of `count` identical 32-bit pixels, colour at bytes 0..2 (format 3).
Bytes Row32(size_t count, uint8_t c0, uint8_t c1, uint8_t c2) {
    Bytes row;
    for (size_t i = 0; i < count; ++i)
        row.insert(row.end(), {c0, c1, c2, 0xFF});
    return row;
}
Bytes Row32(size_t count, uint8_t grey) {
    return Row32(count, grey, grey, grey);
}

// Colours whose grey value is 128 and 140 (see the grey table below).
constexpr uint8_t kGrey128 = 130;
constexpr uint8_t kGrey140 = 141;

Bytes Halftone(const Bytes& row, int32_t pixelFormat = 3, bool invert = true) {
    CErrorDiffusionHalftoning filter(pixelFormat, 0, invert);
    return filter.HalftoneRow(row.data(), row.size());
}

// Some colour of the given grey value (0 and 255 are pure black and white).
std::array<uint8_t, 3> ColourOf(int32_t grey) {
    for (int c = 0; c < 256; ++c)
        for (int d = 0; d < 256; ++d) {
            const auto a = static_cast<uint8_t>(c), b = static_cast<uint8_t>(d);
            if (CErrorDiffusionHalftoning::Grey(a, a, b) == grey)
                return {a, a, b};
        }
    ADD_FAILURE() << "no colour of grey " << grey;
    return {255, 255, 255};
}

// A row of pixels of the given grey values.
Bytes GreyRow(const std::vector<int32_t>& greys) {
    Bytes row;
    for (int32_t g : greys) {
        const auto c = ColourOf(g);
        row.insert(row.end(), {c[0], c[1], c[2], 0});
    }
    return row;
}

size_t Dots(const std::vector<Bytes>& lines) {
    size_t dots = 0;
    for (const Bytes& line : lines)
        for (uint8_t b : line)
            dots += std::bitset<8>(b).count();
    return dots;
}

} // namespace

TEST(HalftoneTest, GreyWeighsTheChannelsAndFloorsEach) {
    struct Case {
        uint8_t c0, c1, c2;
        int32_t grey;
    };
    const Case cases[] = {
        {255, 255, 255, 255}, // the weights sum to 254 here: white is said outright
        {0, 0, 0, 0},         // black
        {254, 254, 254, 252}, // 75 + 149 + 28
        {1, 1, 1, 0},         // each channel floors to 0
        {255, 0, 0, 76},      // floor(0.299 x 255)
        {0, 255, 0, 149},     // floor(0.587 x 255)
        {0, 0, 255, 29},      // floor(0.114 x 255)
        {255, 255, 0, 225},   // 76 + 149
        {100, 150, 200, 139}, // 29 + 88 + 22
        {130, 130, 130, 128}, // 38 + 76 + 14
        {141, 141, 141, 140}, // 42 + 82 + 16
    };
    for (const Case& c : cases)
        EXPECT_EQ(CErrorDiffusionHalftoning::Grey(c.c0, c.c1, c.c2), c.grey)
            << int(c.c0) << "," << int(c.c1) << "," << int(c.c2);
}

TEST(HalftoneTest, SolidRowsAndLinePacking) {
    struct Case {
        const char* name;
        Bytes row;
        bool invert;
        Bytes line;
    };
    const Case cases[] = {
        {"white, inverted", Row32(9, 255), true, {0x00, 0x00}},
        {"black, inverted", Row32(9, 0), true, {0xFF, 0x80}},
        {"white, not inverted", Row32(9, 255), false, {0xFF, 0x80}},
        {"black, not inverted", Row32(9, 0), false, {0x00, 0x00}},
        {"eight pixels fill one byte", Row32(8, 0), true, {0xFF}},
        {"first pixel is the top bit", Row32(1, 0), true, {0x80}},
        {"a trailing part pixel is no pixel",
         [] {
             Bytes r = Row32(2, 0);
             r.resize(7);
             return r;
         }(),
         true,
         {0x80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Halftone(c.row, 3, c.invert), c.line) << c.name;
}

TEST(HalftoneTest, PixelFormatsPickTheirColourBytes) {
    struct Case {
        int32_t format;
        Bytes row;
        Bytes line;
    };
    const Case cases[] = {
        {1, {255, 255, 0, 0}, {0x80}},               // colour 255,0,0: grey 76, a dot
        {3, {255, 255, 0, 0}, {0x00}},               // colour 255,255,0: grey 225, none
        {2, {255, 255, 0, 0, 0, 0}, {0x40}},         // three bytes a pixel: two pixels
        {3, {255, 255, 0, 0, 0, 0}, {0x00}},         // four bytes a pixel: one pixel
        {1, {0, 0, 0, 0, 9, 255, 255, 255}, {0x80}}, // byte 0 of each pixel is unused
    };
    for (const Case& c : cases)
        EXPECT_EQ(Halftone(c.row, c.format), c.line) << "format " << c.format;

    // Rows white but for one colour byte of every pixel are a light grey, not
    // paper, whatever the unused byte holds: some of their pixels get dots.
    struct Layout {
        int32_t format;
        size_t step, colour;
    };
    for (const Layout& l : {Layout{1, 4, 1}, Layout{2, 3, 0}, Layout{3, 4, 0}}) {
        for (size_t dark = 0; dark < 3; ++dark) {
            for (uint8_t unused : {0, 255}) {
                Bytes row(16 * l.step, unused);
                for (size_t i = 0; i < 16; ++i)
                    for (size_t k = 0; k < 3; ++k)
                        row[i * l.step + l.colour + k] = k == dark ? 0 : 255;
                CErrorDiffusionHalftoning filter(l.format, 0, true);
                EXPECT_GT(Dots(filter.HalftoneRows(std::vector<Bytes>(8, row))), 0u)
                    << "format " << l.format << " dark byte " << dark << " unused " << int(unused);
            }
        }
    }
}

TEST(HalftoneTest, UnknownFormats) {
    try {
        CErrorDiffusionHalftoning filter(3, 1, true);
        ADD_FAILURE() << "output format 1 was accepted";
    } catch (const HalftoneException& e) {
        EXPECT_STREQ(e.what(), "Unsupported image format: 1");
    }
    EXPECT_NO_THROW(CErrorDiffusionHalftoning(7, 0, true));

    // A pixel format we do not know has no pixels: nothing comes out.
    CErrorDiffusionHalftoning filter(7, 0, true);
    const Bytes row = Row32(16, 0);
    EXPECT_TRUE(filter.HalftoneRow(row.data(), row.size()).empty());
    EXPECT_EQ(filter.HalftoneRows({row, row}), (std::vector<Bytes>{{}, {}}));
    EXPECT_TRUE(filter.HalftoneImage(row.data(), 4, 4, 16).empty());
}

// Grey 128 is not dark, so the first pixel gets no dot and hands -127 on. Worked
// by hand for eight pixels: 7/16 of -127 makes the second pixel 73 (a dot), whose
// +73 makes the third 159, and so on: dots on the odd pixels. The row below starts
// from the carried error (-26, -3, -10, 4, -7, 6, -6, 23) and prints the even ones.
TEST(HalftoneTest, NeutralGreyPrintsACheckerboard) {
    CErrorDiffusionHalftoning filter(3, 0, true);
    const Bytes grey = Row32(8, kGrey128);
    EXPECT_EQ(filter.HalftoneRow(grey.data(), grey.size()), Bytes{0x55});
    EXPECT_EQ(filter.HalftoneRow(grey.data(), grey.size()), Bytes{0xAA});
}

// Grey 128 hands on -127: 7/16 is -55, 5/16 -39, 3/16 -23 and 1/16 -7, each cut
// toward zero (rounding down would make them one more). Each case puts a pixel
// where its share lands it exactly on 128, no dot, and one grey level darker,
// a dot; pure white pixels around them neither take nor give error.
TEST(HalftoneTest, ErrorSharesAreCutTowardZero) {
    struct Case {
        const char* name;
        std::vector<Bytes> rows;
        Bytes lastLine;
    };
    const Case cases[] = {
        {"7/16 right, 128", {GreyRow({128, 183})}, {0x00}},
        {"7/16 right, 127", {GreyRow({128, 182})}, {0x40}},
        {"5/16 below, 128", {GreyRow({128, 255}), GreyRow({167, 255})}, {0x00}},
        {"5/16 below, 127", {GreyRow({128, 255}), GreyRow({166, 255})}, {0x80}},
        {"3/16 below left, 128", {GreyRow({255, 128}), GreyRow({151, 255})}, {0x00}},
        {"3/16 below left, 127", {GreyRow({255, 128}), GreyRow({150, 255})}, {0x80}},
        {"1/16 below right, 128", {GreyRow({128, 255}), GreyRow({255, 135})}, {0x00}},
        {"1/16 below right, 127", {GreyRow({128, 255}), GreyRow({255, 134})}, {0x40}},
    };
    for (const Case& c : cases) {
        CErrorDiffusionHalftoning filter(3, 0, true);
        EXPECT_EQ(filter.HalftoneRows(c.rows).back(), c.lastLine) << c.name;
    }
}

// Under a run of eight or more solid pixels nothing new is owed, but what the
// last grey pixel before it owes the cells below still arrives. From the worked
// checkerboard: pixels 6 and 7 hand on -89 and +90, so the cell below pixel 7
// gets -5 + 28 = 23 and the one below pixel 8 gets 90/16 = 5.
TEST(HalftoneTest, ErrorOwedBelowASolidRunArrives) {
    Bytes greyThenWhite = Row32(8, kGrey128);
    const Bytes white = Row32(8, 255);
    greyThenWhite.insert(greyThenWhite.end(), white.begin(), white.end());
    // Sixteen white pixels but one.
    auto oneGrey = [](size_t at, int32_t grey) {
        std::vector<int32_t> greys(16, 255);
        greys[at] = grey;
        return GreyRow(greys);
    };
    struct Case {
        size_t at;
        int32_t grey;
        Bytes line;
    };
    const Case cases[] = {
        {7, 105, {0x00, 0x00}}, // 105 + 23 = 128
        {7, 104, {0x01, 0x00}},
        {8, 123, {0x00, 0x00}}, // 123 + 5 = 128
        {8, 122, {0x00, 0x80}},
    };
    for (const Case& c : cases) {
        CErrorDiffusionHalftoning filter(3, 0, true);
        EXPECT_EQ(filter.HalftoneRows({greyThenWhite, oneGrey(c.at, c.grey)}).back(), c.line)
            << "pixel " << c.at << " grey " << c.grey;
    }
}

// Pure black and white take no error and pass none on, so a solid row clears
// what the rows above left behind.
TEST(HalftoneTest, SaturatedPixelsNeitherTakeNorPassError) {
    const Bytes grey = Row32(8, kGrey128);
    for (uint8_t solid : {0, 255}) {
        CErrorDiffusionHalftoning filter(3, 0, true);
        const Bytes line = solid == 0 ? Bytes{0xFF} : Bytes{0x00};
        EXPECT_EQ(filter.HalftoneRows({grey, Row32(8, solid), grey, Row32(8, solid)}),
                  (std::vector<Bytes>{{0x55}, line, {0x55}, line}))
            << int(solid);
    }
    // Whatever the rows above left, a row after a solid one starts afresh, at any
    // width, whole bytes or not.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(1, 254);
    for (size_t width : {16, 32, 37}) {
        for (int trial = 0; trial < 20; ++trial) {
            Bytes above(width * 4), after(width * 4);
            for (size_t i = 0; i < above.size(); ++i) {
                above[i] = static_cast<uint8_t>(byte(rng));
                after[i] = static_cast<uint8_t>(byte(rng));
            }
            for (uint8_t solid : {0, 255}) {
                CErrorDiffusionHalftoning carried(3, 0, true), fresh(3, 0, true);
                EXPECT_EQ(carried.HalftoneRows({above, Row32(width, solid), after})[2],
                          fresh.HalftoneRow(after.data(), after.size()))
                    << "width " << width << " solid " << int(solid);
            }
        }
    }
    // Along the row: the -127 of the first pixel would make a light grey of 140
    // dark if it went through the white pixel between them.
    Bytes row = Row32(1, kGrey128);
    for (const Bytes& more : {Row32(1, 255), Row32(1, kGrey140)})
        row.insert(row.end(), more.begin(), more.end());
    EXPECT_EQ(Halftone(row), Bytes{0x00});
}

// Whatever the picture, inverting swaps dot and no dot on every pixel and leaves
// the bits past the last pixel clear.
TEST(HalftoneTest, InvertComplementsEveryPixel) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> rows(12, Bytes(13 * 4));
    for (Bytes& r : rows)
        for (uint8_t& b : r)
            b = static_cast<uint8_t>(byte(rng) < 40 ? 255 : byte(rng));
    CErrorDiffusionHalftoning on(3, 0, true), off(3, 0, false);
    const std::vector<Bytes> a = on.HalftoneRows(rows), b = off.HalftoneRows(rows);
    ASSERT_EQ(a.size(), rows.size());
    for (size_t y = 0; y < a.size(); ++y) {
        ASSERT_EQ(a[y].size(), 2u);
        ASSERT_EQ(b[y].size(), 2u);
        EXPECT_EQ(a[y][0] ^ b[y][0], 0xFF) << y;
        EXPECT_EQ(a[y][1] ^ b[y][1], 0xF8) << y;
        EXPECT_EQ((a[y][1] | b[y][1]) & 0x07, 0) << y;
    }
}

// Error diffusion keeps the tone: over an area, the share of dots follows the
// share of darkness. Each division drops a fraction, so allow a little.
TEST(HalftoneTest, AreasKeepTheirTone) {
    const uint8_t levels[] = {20, 64, kGrey128, 192, 235};
    for (uint8_t c : levels) {
        const int32_t grey = CErrorDiffusionHalftoning::Grey(c, c, c);
        CErrorDiffusionHalftoning filter(3, 0, true);
        const std::vector<Bytes> lines = filter.HalftoneRows(std::vector<Bytes>(96, Row32(96, c)));
        const double share = static_cast<double>(Dots(lines)) / (96.0 * 96.0);
        EXPECT_NEAR(share, (255.0 - grey) / 255.0, 0.03) << "grey " << grey;
    }
}

// The first row fixes the width. A shorter row later is read only as far as it
// goes (ASan checks that: the buffer is exactly its size) and the rest is white;
// a longer row is cut to the width.
TEST(HalftoneTest, LaterRowsOfAnotherLength) {
    CErrorDiffusionHalftoning filter(3, 0, true);
    const Bytes first = Row32(10, 255);
    EXPECT_EQ(filter.HalftoneRow(first.data(), first.size()), (Bytes{0x00, 0x00}));

    const Bytes black3 = Row32(3, 0);
    const auto exact = std::make_unique<uint8_t[]>(black3.size());
    std::copy(black3.begin(), black3.end(), exact.get());
    EXPECT_EQ(filter.HalftoneRow(exact.get(), black3.size()), (Bytes{0xE0, 0x00}));
    EXPECT_EQ(filter.HalftoneRow(exact.get(), 0), (Bytes{0x00, 0x00}));
    EXPECT_EQ(filter.HalftoneRow(nullptr, 0), (Bytes{0x00, 0x00}));

    const Bytes black20 = Row32(20, 0);
    EXPECT_EQ(filter.HalftoneRow(black20.data(), black20.size()), (Bytes{0xFF, 0xC0}));

    // Not inverted, the missing pixels are white all the same: dots.
    CErrorDiffusionHalftoning plain(3, 0, false);
    EXPECT_EQ(plain.HalftoneRow(first.data(), first.size()), (Bytes{0xFF, 0xC0}));
    EXPECT_EQ(plain.HalftoneRow(exact.get(), black3.size()), (Bytes{0x1F, 0xC0}));
}

// An image is its rows in order; a negative stride walks a bottom-up bitmap from
// the last row in memory, and a stride may carry padding past each row.
TEST(HalftoneTest, ImagesWalkTheirStride) {
    const uint32_t width = 5, height = 4;
    std::vector<Bytes> rows;
    const uint8_t levels[] = {0, kGrey128, 255, kGrey140};
    for (uint8_t c : levels)
        rows.push_back(Row32(width, c, kGrey128, c));
    CErrorDiffusionHalftoning byRows(3, 0, true);
    const std::vector<Bytes> expected = byRows.HalftoneRows(rows);
    ASSERT_EQ(expected.size(), height);

    const size_t stride = width * 4 + 3;
    Bytes topDown(stride * height, 0xEE), bottomUp(stride * height, 0xEE);
    for (size_t y = 0; y < height; ++y) {
        std::copy(rows[y].begin(), rows[y].end(), topDown.begin() + y * stride);
        std::copy(rows[y].begin(), rows[y].end(), bottomUp.begin() + (height - 1 - y) * stride);
    }
    CErrorDiffusionHalftoning a(3, 0, true), b(3, 0, true), c(3, 0, true);
    EXPECT_EQ(a.HalftoneImage(topDown.data(), width, height, stride), expected);
    EXPECT_EQ(b.HalftoneImage(bottomUp.data() + (height - 1) * stride, width, height,
                              -static_cast<ptrdiff_t>(stride)),
              expected);
    EXPECT_TRUE(c.HalftoneImage(topDown.data(), 0, height, stride).empty());
    EXPECT_TRUE(c.HalftoneImage(topDown.data(), width, 0, stride).empty());
}

namespace {

// The rule written out pixel by pixel: the grey plus what the row above owes it
// (a pure black or white pixel takes nothing), then plus 7/16 of its left
// neighbour's error unless that made it pure; a dot below 128; the error shared
// 3/16, 5/16 and 1/16 to the row below, each share cut toward zero, nothing past
// the row's ends.
std::vector<Bytes> PlainRule(const std::vector<std::vector<int32_t>>& greys, bool invert) {
    std::vector<Bytes> lines;
    if (greys.empty())
        return lines;
    const size_t width = greys[0].size();
    std::vector<int32_t> owed(width, 0);
    auto pure = [](int32_t v) { return v == 0 || v == 255; };
    for (const auto& g : greys) {
        std::vector<int32_t> below(width, 0);
        Bytes line((width + 7) / 8, 0);
        int32_t right = 0;
        for (size_t x = 0; x < width; ++x) {
            const int32_t w = pure(g[x]) ? g[x] : std::clamp(g[x] + owed[x], 0, 255);
            const int32_t v = pure(w) ? w : std::clamp(w + right, 0, 255);
            const bool dark = v < 128;
            if (dark == invert)
                line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            const int32_t e = dark ? v : v - 255;
            if (x > 0)
                below[x - 1] += e * 3 / 16;
            below[x] += e * 5 / 16;
            if (x + 1 < width)
                below[x + 1] += e / 16;
            right = e * 7 / 16;
        }
        lines.push_back(line);
        owed = below;
    }
    return lines;
}

// A picture in a pixel layout, from the colours of its pixels, and its greys.
struct Picture {
    std::vector<Bytes> rows;
    std::vector<std::vector<int32_t>> greys;
};
struct Layout {
    int32_t format;
    size_t step, colour;
};
constexpr Layout kLayouts[] = {{1, 4, 1}, {2, 3, 0}, {3, 4, 0}};

Picture Paint(const Layout& l, const std::vector<std::vector<std::array<uint8_t, 3>>>& colours,
              uint8_t unused) {
    Picture p;
    for (const auto& row : colours) {
        Bytes bytes(row.size() * l.step, unused);
        std::vector<int32_t> g(row.size());
        for (size_t x = 0; x < row.size(); ++x) {
            std::copy(row[x].begin(), row[x].end(), bytes.begin() + x * l.step + l.colour);
            g[x] = CErrorDiffusionHalftoning::Grey(row[x][0], row[x][1], row[x][2]);
        }
        p.rows.push_back(bytes);
        p.greys.push_back(g);
    }
    return p;
}

} // namespace

// Runs of paper, solid black and other colours start anywhere, so eight-pixel
// blocks of paper or black and blocks that mix them with greys all come up, in
// every pixel layout; each picture follows the plain rule.
TEST(HalftoneTest, PicturesFollowThePlainRule) {
    std::mt19937 rng(29);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (const Layout& l : kLayouts) {
        for (size_t width : {8u, 13u, 64u, 67u}) {
            for (const bool invert : {true, false}) {
                std::vector<std::vector<std::array<uint8_t, 3>>> colours(12);
                for (auto& row : colours) {
                    row.resize(width);
                    for (size_t x = 0; x < width;) {
                        const int kind = pick(4); // paper, black, one grey, any colours
                        const uint8_t grey = static_cast<uint8_t>(pick(256));
                        for (size_t end = std::min(width, x + 1 + pick(20)); x < end; ++x)
                            for (uint8_t& b : row[x])
                                b = kind == 0   ? 255
                                    : kind == 1 ? 0
                                    : kind == 2 ? grey
                                                : static_cast<uint8_t>(pick(256));
                    }
                }
                const Picture p = Paint(l, colours, static_cast<uint8_t>(pick(256)));
                CErrorDiffusionHalftoning filter(l.format, 0, invert);
                EXPECT_EQ(filter.HalftoneRows(p.rows), PlainRule(p.greys, invert))
                    << "format " << l.format << " width " << width << " invert " << invert;
            }
        }
    }
    // One colour byte off in a block of paper or black is not paper or black: its
    // error reaches the grey row below.
    for (const Layout& l : kLayouts) {
        for (const uint8_t solid : {0, 255}) {
            for (size_t at = 0; at < 16; ++at) {
                for (size_t byte = 0; byte < 3; ++byte) {
                    std::vector<std::vector<std::array<uint8_t, 3>>> colours = {
                        std::vector<std::array<uint8_t, 3>>(16, {solid, solid, solid}),
                        std::vector<std::array<uint8_t, 3>>(16, {kGrey128, kGrey128, kGrey128})};
                    colours[0][at][byte] = solid == 0 ? 200 : 0;
                    for (const uint8_t unused : {0, 255}) {
                        const Picture p = Paint(l, colours, unused);
                        CErrorDiffusionHalftoning filter(l.format, 0, true);
                        EXPECT_EQ(filter.HalftoneRows(p.rows), PlainRule(p.greys, true))
                            << "format " << l.format << " solid " << int(solid) << " pixel " << at
                            << " byte " << byte << " unused " << int(unused);
                    }
                }
            }
        }
    }
}
