// Pixel tests of the raster backend, through IRasterSurface alone, so that the
// same file checks every backend. Shapes are exact: they sit on whole-pixel
// edges, where a pixel is painted when its centre lies inside the shape, and
// every backend must agree. Text is checked with margins, since fonts, glyph
// shapes and metrics differ from one platform to another.
//
// Set TM7XX_TEST_PNG_DIR to a folder to keep each test's surface there as a PNG
// (dark pixels black) for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "tests/support/test_support.h"
#include "zpl/raster/raster_surface.h"

using namespace TmZpl::raster;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

Rgb At(const PixelView& v, uint32_t x, uint32_t y) {
    const uint8_t* p = v.data + size_t(y) * v.bytesPerRow + size_t(x) * v.bytesPerPixel;
    return {p[2], p[1], p[0]}; // the fourth byte is padding and may hold anything
}
bool IsBlack(Rgb c) {
    return c.r == 0 && c.g == 0 && c.b == 0;
}
bool IsWhite(Rgb c) {
    return c.r == 255 && c.g == 255 && c.b == 255;
}
bool IsDark(Rgb c) {
    return c.r + c.g + c.b < 3 * 128;
}

std::unique_ptr<IRasterSurface> NewSurface(uint32_t width, uint32_t height) {
    auto surface = CreateRasterSurface(width, height);
    EXPECT_NE(surface, nullptr) << width << " x " << height;
    return surface;
}

// Keeps the surface as <TM7XX_TEST_PNG_DIR>/<test>[-<name>].png when asked to.
void Keep(IRasterSurface& surface, const std::string& name = {}) {
    const char* dir = std::getenv("TM7XX_TEST_PNG_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    const PixelView v = surface.Pixels();
    const uint32_t stride = (v.width + 7) / 8;
    std::vector<uint8_t> rows(size_t(stride) * v.height);
    for (uint32_t y = 0; y < v.height; ++y)
        for (uint32_t x = 0; x < v.width; ++x)
            if (IsDark(At(v, x, y)))
                rows[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    std::string file = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!name.empty())
        file += "-" + name;
    for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    EXPECT_TRUE(orva::common::WriteOneBitPng(std::string(dir) + "/" + file + ".png", rows.data(),
                                             v.width, v.height, stride));
}

// The surface as text: '#' black, '.' white, '+' anything between; rows end in
// '\n'.
std::string Picture(IRasterSurface& surface) {
    const PixelView v = surface.Pixels();
    std::string out;
    for (uint32_t y = 0; y < v.height; ++y) {
        for (uint32_t x = 0; x < v.width; ++x) {
            const Rgb c = At(v, x, y);
            out += IsBlack(c) ? '#' : IsWhite(c) ? '.' : '+';
        }
        out += '\n';
    }
    return out;
}

std::string Rows(std::initializer_list<const char*> rows) {
    std::string out;
    for (const char* row : rows)
        out += std::string(row) + '\n';
    return out;
}

Paint Fill(bool reverse = false) {
    Paint p;
    p.style = Paint::Style::Fill;
    p.reverse = reverse;
    return p;
}
Paint Stroke(float width, bool reverse = false) {
    Paint p;
    p.style = Paint::Style::Stroke;
    p.strokeWidth = width;
    p.reverse = reverse;
    return p;
}

const Matrix kIdentity;

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive; empty when right < left
};

Box InkBox(IRasterSurface& surface) {
    const PixelView v = surface.Pixels();
    Box box{int(v.width), int(v.height), -1, -1};
    for (uint32_t y = 0; y < v.height; ++y)
        for (uint32_t x = 0; x < v.width; ++x)
            if (IsDark(At(v, x, y))) {
                box.left = std::min(box.left, int(x));
                box.top = std::min(box.top, int(y));
                box.right = std::max(box.right, int(x));
                box.bottom = std::max(box.bottom, int(y));
            }
    return box;
}

size_t CountPixels(IRasterSurface& surface, const std::function<bool(Rgb)>& which) {
    const PixelView v = surface.Pixels();
    size_t n = 0;
    for (uint32_t y = 0; y < v.height; ++y)
        for (uint32_t x = 0; x < v.width; ++x)
            n += which(At(v, x, y)) ? 1 : 0;
    return n;
}
size_t Ink(IRasterSurface& surface) {
    return CountPixels(surface, IsDark);
}

FontRequest Font(float sizePx, bool antialias = false) {
    FontRequest f;
    f.sizePx = sizePx;
    f.antialias = antialias;
    return f;
}

// Text drawn in black on a fresh white surface.
std::unique_ptr<IRasterSurface> TextSurface(uint32_t width, uint32_t height, const FontRequest& f,
                                            const Matrix& m, float penX, float penY,
                                            const char* text) {
    auto surface = NewSurface(width, height);
    surface->SetFont(f);
    surface->DrawText(m, penX, penY, text, false);
    return surface;
}

} // namespace

// Also a label-sized surface made where an inked one of its size was just
// freed: its pages may be reused, never its ink.
TEST(RasterSurfaceTest, NewSurfaceIsWhite) {
    const uint32_t sizes[][2] = {{1, 1}, {13, 7}, {64, 3}, {1200, 1800}, {1200, 1800}};
    for (const auto& size : sizes) {
        auto surface = NewSurface(size[0], size[1]);
        ASSERT_NE(surface, nullptr);
        const PixelView v = surface->Pixels();
        ASSERT_NE(v.data, nullptr);
        EXPECT_EQ(v.width, size[0]);
        EXPECT_EQ(v.height, size[1]);
        EXPECT_EQ(v.bytesPerPixel, 4u);
        EXPECT_GE(v.bytesPerRow, 4 * size[0]);
        EXPECT_EQ(CountPixels(*surface, IsWhite), size_t(size[0]) * size[1])
            << size[0] << " x " << size[1];
        surface->DrawRect(kIdentity, 0, 0, float(size[0]), float(size[1]), Fill());
        ASSERT_EQ(CountPixels(*surface, IsWhite), 0u);
    }
}

TEST(RasterSurfaceTest, SurfacesThatCannotBeMadeAreNull) {
    const uint32_t sizes[][2] = {{0, 0}, {0, 10}, {10, 0}, {1u << 20, 1u << 20}};
    for (const auto& size : sizes)
        EXPECT_EQ(CreateRasterSurface(size[0], size[1]), nullptr) << size[0] << " x " << size[1];
}

TEST(RasterSurfaceTest, ShapesOnWholePixelEdges) {
    struct Case {
        const char* name;
        std::function<void(IRasterSurface&)> draw;
        std::string picture; // 12 x 10
    };
    const std::string rect = Rows({
        "............",
        "............",
        "............",
        "..########..",
        "..########..",
        "..########..",
        "..########..",
        "..########..",
        "............",
        "............",
    });
    const std::string leftHalf = Rows({
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
        "######......",
    });
    auto blackLeftHalf = [](IRasterSurface& s) { s.DrawRect(kIdentity, 0, 0, 6, 10, Fill()); };
    const Case cases[] = {
        {"a fill covers the pixels inside its edges",
         [](IRasterSurface& s) { s.DrawRect(kIdentity, 2, 3, 10, 8, Fill()); }, rect},
        {"a round rect of radius 0 is the rect",
         [](IRasterSurface& s) { s.DrawRoundRect(kIdentity, 2, 3, 10, 8, 0, Fill()); }, rect},
        {"a stroke is centred on the path: width 2 on a rect inset by 1 is its border",
         [](IRasterSurface& s) { s.DrawRect(kIdentity, 2, 2, 10, 8, Stroke(2)); },
         Rows({
             "............",
             ".##########.",
             ".##########.",
             ".##......##.",
             ".##......##.",
             ".##......##.",
             ".##......##.",
             ".##########.",
             ".##########.",
             "............",
         })},
        {"a line has butt caps",
         [](IRasterSurface& s) {
             s.DrawLine(kIdentity, 2, 5, 10, 5, Stroke(2));
             s.DrawLine(kIdentity, 1, 1, 1, 3, Stroke(2));
         },
         Rows({
             "............",
             "##..........",
             "##..........",
             "............",
             "..########..",
             "..########..",
             "............",
             "............",
             "............",
             "............",
         })},
        {"translation",
         [](IRasterSurface& s) { s.DrawRect(Matrix::Translation(5, 4), 0, 0, 3, 2, Fill()); },
         Rows({
             "............",
             "............",
             "............",
             "............",
             ".....###....",
             ".....###....",
             "............",
             "............",
             "............",
             "............",
         })},
        {"quarter turns clockwise about the origin, then a translation",
         [](IRasterSurface& s) {
             // (x, y) turns to (-y, x), (-x, -y) and (y, -x).
             s.DrawRect(Matrix::Translation(8, 1).Then(Matrix::Rotation(90)), 0, 0, 4, 2, Fill());
             s.DrawRect(Matrix::Translation(11, 10).Then(Matrix::Rotation(180)), 1, 1, 4, 3,
                        Fill());
             s.DrawRect(Matrix::Translation(1, 9).Then(Matrix::Rotation(270)), 0, 0, 4, 2, Fill());
         },
         Rows({
             "............",
             "......##....",
             "......##....",
             "......##....",
             "......##....",
             ".##.........",
             ".##.........",
             ".##....###..",
             ".##....###..",
             "............",
         })},
        {"a turned stroke is still the border",
         [](IRasterSurface& s) {
             s.DrawRect(Matrix::Translation(11, 0).Then(Matrix::Rotation(90)), 2, 2, 8, 8,
                        Stroke(2));
         },
         Rows({
             "............",
             "..########..",
             "..########..",
             "..##....##..",
             "..##....##..",
             "..##....##..",
             "..##....##..",
             "..########..",
             "..########..",
             "............",
         })},
        {"reverse inverts what it covers",
         [&](IRasterSurface& s) {
             blackLeftHalf(s);
             s.DrawRect(kIdentity, 3, 2, 9, 6, Fill(true));
         },
         Rows({
             "######......",
             "######......",
             "###...###...",
             "###...###...",
             "###...###...",
             "###...###...",
             "######......",
             "######......",
             "######......",
             "######......",
         })},
        {"a reverse stroke inverts its ring",
         [&](IRasterSurface& s) {
             blackLeftHalf(s);
             s.DrawRect(kIdentity, 2, 2, 10, 8, Stroke(2, true));
         },
         Rows({
             "######......",
             "#.....#####.",
             "#.....#####.",
             "#..###...##.",
             "#..###...##.",
             "#..###...##.",
             "#..###...##.",
             "#.....#####.",
             "#.....#####.",
             "######......",
         })},
        {"reverse twice restores",
         [&](IRasterSurface& s) {
             blackLeftHalf(s);
             s.DrawRect(kIdentity, 3, 2, 9, 6, Fill(true));
             s.DrawRect(kIdentity, 3, 2, 9, 6, Fill(true));
         },
         leftHalf},
        {"reverse does not carry over to the next draw",
         [](IRasterSurface& s) {
             s.DrawRect(kIdentity, 2, 3, 10, 8, Fill(true));
             s.DrawRect(kIdentity, 2, 3, 10, 8, Fill());
         },
         rect},
        {"a matrix without an inverse draws nothing and spoils nothing after it",
         [](IRasterSurface& s) {
             s.DrawRect(Matrix{0, 0, 0, 0, 5, 5}, 0, 0, 12, 10, Fill());
             s.DrawRect(kIdentity, 2, 3, 10, 8, Fill());
         },
         rect},
    };
    for (const Case& c : cases) {
        auto surface = NewSurface(12, 10);
        ASSERT_NE(surface, nullptr);
        c.draw(*surface);
        Keep(*surface, c.name);
        EXPECT_EQ(Picture(*surface), c.picture) << c.name;
    }
}

// Curves differ between backends along their edges, so these check only pixels
// well inside or outside them.
TEST(RasterSurfaceTest, CurvesInsideAndOutside) {
    struct Pixel {
        uint32_t x, y;
    };
    struct Case {
        const char* name;
        std::function<void(IRasterSurface&)> draw;
        std::vector<Pixel> black, white;
    };
    const Case cases[] = {
        {"filled oval: reaches the middle of each side of its box, not the corners",
         [](IRasterSurface& s) { s.DrawOval(kIdentity, 2, 2, 18, 12, Fill()); },
         {{10, 7}, {9, 2}, {10, 2}, {17, 6}, {17, 7}, {9, 11}, {10, 11}, {2, 6}, {2, 7}},
         {{2, 2}, {17, 2}, {2, 11}, {17, 11}, {10, 1}, {10, 12}, {1, 7}, {18, 7}}},
        {"outlined oval: width 2 inset by 1 keeps the middle white",
         [](IRasterSurface& s) { s.DrawOval(kIdentity, 3, 3, 17, 11, Stroke(2)); },
         {{10, 2}, {10, 11}, {2, 7}, {17, 7}},
         {{10, 7}, {10, 5}, {6, 7}, {2, 2}, {17, 2}, {2, 11}, {17, 11}, {10, 1}, {10, 12}}},
        {"round rect: the corners are cut, the sides are whole",
         [](IRasterSurface& s) { s.DrawRoundRect(kIdentity, 2, 2, 18, 14, 4, Fill()); },
         {{10, 8}, {10, 2}, {17, 8}, {10, 13}, {2, 8}, {6, 2}, {2, 6}},
         {{2, 2}, {17, 2}, {2, 13}, {17, 13}, {10, 1}, {10, 14}}},
        {"round rect: a radius beyond half the short side is half of it",
         [](IRasterSurface& s) { s.DrawRoundRect(kIdentity, 2, 2, 18, 8, 100, Fill()); },
         {{10, 2}, {10, 7}, {2, 5}, {17, 5}, {5, 5}, {15, 5}},
         {{2, 2}, {17, 2}, {2, 7}, {17, 7}, {10, 1}, {10, 8}}},
        {"diagonal line: from end pixel to end pixel, butt caps",
         [](IRasterSurface& s) { s.DrawLine(kIdentity, 1, 1, 9, 9, Stroke(2)); },
         {{1, 1}, {5, 5}, {8, 8}},
         {{0, 0}, {9, 9}, {8, 1}, {1, 8}}},
    };
    for (const Case& c : cases) {
        auto surface = NewSurface(20, 16);
        ASSERT_NE(surface, nullptr);
        c.draw(*surface);
        Keep(*surface, c.name);
        const PixelView v = surface->Pixels();
        for (const Pixel& p : c.black)
            EXPECT_TRUE(IsBlack(At(v, p.x, p.y))) << c.name << ": " << p.x << "," << p.y;
        for (const Pixel& p : c.white)
            EXPECT_TRUE(IsWhite(At(v, p.x, p.y))) << c.name << ": " << p.x << "," << p.y;
    }
}

TEST(RasterTextTest, MeasuresInkAroundThePen) {
    auto surface = NewSurface(8, 8);
    ASSERT_NE(surface, nullptr);

    // Before any SetFont there is a default 12 px font.
    const TextBounds small = surface->MeasureText("Hello");
    EXPECT_GT(small.right - small.left, 15);
    EXPECT_LT(small.right - small.left, 45);
    EXPECT_GT(surface->XHeight(), 3);
    EXPECT_LT(surface->XHeight(), 10);

    surface->SetFont(Font(40));
    const TextBounds b = surface->MeasureText("Hello");
    EXPECT_GT(b.right - b.left, 50);
    EXPECT_LT(b.right - b.left, 150);
    EXPECT_GT(b.left, -2);
    EXPECT_LT(b.left, 8);
    EXPECT_GT(b.top, -40); // a capital reaches about 3/4 of the size above the baseline
    EXPECT_LT(b.top, -20);
    EXPECT_GE(b.bottom, -2); // and nothing goes below it
    EXPECT_LE(b.bottom, 2);

    const TextBounds none = surface->MeasureText("");
    EXPECT_EQ(none.left, 0);
    EXPECT_EQ(none.top, 0);
    EXPECT_EQ(none.right, 0);
    EXPECT_EQ(none.bottom, 0);
}

// The x-height comes from the font's own figure where it has one, else from
// the glyph "x"; either way it is about as tall as an "x" is drawn.
TEST(RasterTextTest, XHeightIsTheHeightOfAnX) {
    const char* const families[] = {
        "",
        "DejaVu Math TeX Gyre", // has the figure, where installed; elsewhere the default
    };
    auto surface = NewSurface(8, 8);
    ASSERT_NE(surface, nullptr);
    for (const char* family : families) {
        FontRequest f = Font(40);
        f.family = family;
        surface->SetFont(f);
        const float x40 = surface->XHeight();
        EXPECT_GT(x40, 12) << family;
        EXPECT_LT(x40, 30) << family;
        EXPECT_NEAR(x40, -surface->MeasureText("x").top, 2) << family;
        f.sizePx = 80;
        surface->SetFont(f);
        EXPECT_NEAR(surface->XHeight(), 2 * x40, 0.1 * x40) << family;
    }
}

TEST(RasterTextTest, HorizontalScaleWidensOnly) {
    auto surface = NewSurface(8, 8);
    ASSERT_NE(surface, nullptr);
    FontRequest f = Font(40);
    surface->SetFont(f);
    const TextBounds normal = surface->MeasureText("Hello");
    f.scaleX = 2;
    surface->SetFont(f);
    const TextBounds wide = surface->MeasureText("Hello");
    EXPECT_NEAR((wide.right - wide.left) / (normal.right - normal.left), 2.0, 0.2);
    EXPECT_NEAR(wide.top, normal.top, 1);
    EXPECT_NEAR(wide.bottom, normal.bottom, 1);
}

// What is drawn is what was measured: the ink's box is the measured bounds
// about the pen, carried through the matrix.
TEST(RasterTextTest, InkMatchesTheMeasuredBoundsThroughTheMatrix) {
    struct Case {
        const char* name;
        Matrix m;
        float penX, penY;
    };
    const Case cases[] = {
        {"upright", kIdentity, 20, 60},
        {"translated", Matrix::Translation(15, 0), 5, 60},
        {"quarter turn", Matrix::Translation(60, 20).Then(Matrix::Rotation(90)), 0, 0},
        {"half turn", Matrix::Translation(140, 20).Then(Matrix::Rotation(180)), 0, 0},
        {"three-quarter turn", Matrix::Translation(50, 140).Then(Matrix::Rotation(270)), 0, 0},
    };
    for (const Case& c : cases) {
        auto surface = TextSurface(160, 160, Font(40), c.m, c.penX, c.penY, "Hello");
        ASSERT_NE(surface, nullptr);
        Keep(*surface, c.name);
        const TextBounds b = surface->MeasureText("Hello");
        double x0, y0, x1, y1;
        c.m.Map(c.penX + b.left, c.penY + b.top, x0, y0);
        c.m.Map(c.penX + b.right, c.penY + b.bottom, x1, y1);
        const Box ink = InkBox(*surface);
        const int slack = 2;
        EXPECT_NEAR(ink.left, std::min(x0, x1), slack) << c.name;
        EXPECT_NEAR(ink.right + 1, std::max(x0, x1), slack) << c.name;
        EXPECT_NEAR(ink.top, std::min(y0, y1), slack) << c.name;
        EXPECT_NEAR(ink.bottom + 1, std::max(y0, y1), slack) << c.name;
    }
}

TEST(RasterTextTest, EmboldenAddsInk) {
    FontRequest bold = Font(40);
    bold.embolden = true;
    auto plain = TextSurface(160, 60, Font(40), kIdentity, 10, 45, "Hello");
    auto heavy = TextSurface(160, 60, bold, kIdentity, 10, 45, "Hello");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(heavy, nullptr);
    Keep(*heavy);
    EXPECT_GT(Ink(*heavy), Ink(*plain) * 11 / 10);
}

TEST(RasterTextTest, AntialiasingDecidesGrey) {
    const bool modes[] = {false, true};
    for (bool antialias : modes) {
        auto surface = TextSurface(160, 60, Font(40, antialias), kIdentity, 10, 45, "Hello");
        ASSERT_NE(surface, nullptr);
        Keep(*surface, antialias ? "antialiased" : "aliased");
        const size_t grey = CountPixels(*surface, [](Rgb c) { return !IsBlack(c) && !IsWhite(c); });
        EXPECT_GT(CountPixels(*surface, IsBlack), 100u) << antialias;
        if (antialias) {
            // Wine's GDI+ never anti-aliases a filled path (Windows does); the
            // aliased half still holds there.
            if (!orva::test::RunningUnderWine()) {
                EXPECT_GT(grey, 0u);
            }
        } else
            EXPECT_EQ(grey, 0u);
    }
}

// The printer dialect's families draw in their own faces, whatever case the
// name comes in: the monospaced one gives "i" and "M" one advance, the
// condensed one does not, and each bold face is a face of its own.
TEST(RasterTextTest, ShippedFamiliesDrawInTheirOwnFaces) {
    auto surface = NewSurface(8, 8);
    ASSERT_NE(surface, nullptr);
    // The right edge of a bar after one letter: the pen plus that letter's advance.
    auto barAfter = [&](const char* family, bool bold, const char* letter) {
        FontRequest f = Font(40);
        f.family = family;
        f.bold = bold;
        surface->SetFont(f);
        return surface->MeasureText(std::string(letter) + "|").right;
    };
    for (const char* mono : {"DejaVu Sans Mono", "dejavu sans mono"}) {
        EXPECT_NEAR(barAfter(mono, false, "i"), barAfter(mono, false, "M"), 0.5) << mono;
        EXPECT_NEAR(barAfter(mono, false, "M"), barAfter("DejaVu Sans Mono", false, "M"), 0.01)
            << mono;
    }
    EXPECT_GT(barAfter("DejaVu Sans Condensed", false, "M") -
                  barAfter("DejaVu Sans Condensed", false, "i"),
              10);
    EXPECT_GT(barAfter("DejaVu Sans Condensed", true, "M"),
              barAfter("DejaVu Sans Condensed", false, "M") + 1);
    EXPECT_LT(barAfter("DejaVu Sans Condensed", false, "M"),
              barAfter("DejaVu Sans Mono", false, "M") + 5);
}

// A text's box is remembered across fonts and surfaces: it must come back for
// the font it was measured in and never for another family, face or size.
TEST(RasterTextTest, SameTextInOtherFontsMeasuresApart) {
    struct Case {
        const char* family;
        bool bold;
        float size;
    };
    const Case cases[] = {
        {"DejaVu Sans Condensed", false, 40},
        {"DejaVu Sans Condensed", false, 60},
        {"DejaVu Sans Condensed", true, 40},
        {"DejaVu Sans Mono", false, 40},
    };
    auto measure = [](IRasterSurface& surface, const Case& c) {
        FontRequest f = Font(c.size);
        f.family = c.family;
        f.bold = c.bold;
        surface.SetFont(f);
        return surface.MeasureText("Wide ink 0123");
    };
    auto first = NewSurface(8, 8);
    ASSERT_NE(first, nullptr);
    std::vector<TextBounds> seen;
    for (const Case& c : cases)
        seen.push_back(measure(*first, c));
    for (size_t i = 0; i < seen.size(); ++i)
        for (size_t j = i + 1; j < seen.size(); ++j)
            EXPECT_FALSE(seen[i].left == seen[j].left && seen[i].top == seen[j].top &&
                         seen[i].right == seen[j].right && seen[i].bottom == seen[j].bottom)
                << i << " and " << j;
    auto second = NewSurface(8, 8);
    ASSERT_NE(second, nullptr);
    for (size_t i = std::size(cases); i-- > 0;) {
        const TextBounds again = measure(*second, cases[i]);
        EXPECT_EQ(again.left, seen[i].left) << i;
        EXPECT_EQ(again.top, seen[i].top) << i;
        EXPECT_EQ(again.right, seen[i].right) << i;
        EXPECT_EQ(again.bottom, seen[i].bottom) << i;
    }
}

// A text's glyphs stand one advance apart, and a text looks the same whatever
// fonts were drawn before it: glyphs of one family, face or size are never
// those of another.
TEST(RasterTextTest, GlyphsKeepTheirFontAndAdvance) {
    struct Case {
        const char* family;
        bool bold;
        float size;
    };
    const Case cases[] = {
        {"DejaVu Sans", false, 30},
        {"DejaVu Sans", true, 30},
        {"DejaVu Sans", false, 36},
        {"DejaVu Sans Mono", false, 30},
    };
    auto draw = [](const Case& c) {
        FontRequest f = Font(c.size);
        f.family = c.family;
        f.bold = c.bold;
        auto surface = TextSurface(320, 50, f, kIdentity, 4, 40, "Wide ink 0123");
        return surface ? Picture(*surface) : std::string();
    };
    std::vector<std::string> seen;
    for (const Case& c : cases)
        seen.push_back(draw(c));
    for (size_t i = 0; i < seen.size(); ++i)
        for (size_t j = i + 1; j < seen.size(); ++j)
            EXPECT_NE(seen[i], seen[j]) << i << " and " << j;
    for (size_t i = std::size(cases); i-- > 0;)
        EXPECT_EQ(draw(cases[i]), seen[i]) << i;

    // Each further i moves the ink's right edge by one advance: the same
    // every time, and in the mono face its advance of 1233/2048 em.
    for (const Case& c : cases) {
        auto surface = NewSurface(8, 8);
        ASSERT_NE(surface, nullptr);
        FontRequest f = Font(c.size);
        f.family = c.family;
        f.bold = c.bold;
        surface->SetFont(f);
        const float one = surface->MeasureText("i").right;
        const float two = surface->MeasureText("ii").right;
        const float four = surface->MeasureText("iiii").right;
        EXPECT_GT(two - one, 0.15f * c.size) << c.family << " " << c.size;
        EXPECT_NEAR(four - one, 3 * (two - one), 0.1f) << c.family << " " << c.size;
        if (std::string(c.family) == "DejaVu Sans Mono") {
            EXPECT_NEAR(two - one, c.size * 1233 / 2048, 0.5f) << c.size;
        }
    }
}

// Some faces' u ends in a figure of one point (GDI+ under Wine); no glyph may
// keep the text after it from being drawn.
TEST(RasterTextTest, EveryGlyphOfATextIsDrawn) {
    for (const char* family : {"", "DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Sans Mono"}) {
        FontRequest f = Font(24);
        f.family = family;
        auto one = TextSurface(200, 40, f, kIdentity, 4, 30, "u");
        auto four = TextSurface(200, 40, f, kIdentity, 4, 30, "uuuu");
        ASSERT_NE(one, nullptr);
        ASSERT_NE(four, nullptr);
        const size_t ink = Ink(*one);
        EXPECT_GT(ink, 20u) << family;
        EXPECT_GE(Ink(*four), 4 * ink - 8) << family;
        const Box first = InkBox(*one), all = InkBox(*four);
        EXPECT_GT(all.right - all.left, 3 * (first.right - first.left)) << family;
    }
}

TEST(RasterTextTest, UnknownFamilyFallsBackToTheDefault) {
    FontRequest f = Font(40);
    f.family = "No Such Font 123";
    auto surface = TextSurface(160, 60, f, kIdentity, 10, 45, "Hello");
    ASSERT_NE(surface, nullptr);
    EXPECT_GT(Ink(*surface), 100u);
    const TextBounds b = surface->MeasureText("Hello");
    EXPECT_GT(b.right - b.left, 50);
}

// Broken text must neither crash nor leave the font unable to draw what follows.
TEST(RasterTextTest, InvalidUtf8IsDrawnAndLeavesTheFontWorking) {
    const char* const texts[] = {
        "A\xff\xfe\x42", // bytes that never start a character, between A and B
        "\xc3",          // cut short
        "\xe2\x82",      // cut short
        "\xc0\xaf",      // overlong
        "\xed\xa0\x80",  // a surrogate
        "\x80\x80",      // continuation bytes alone
    };
    auto surface = NewSurface(160, 60);
    ASSERT_NE(surface, nullptr);
    surface->SetFont(Font(40));
    const TextBounds before = surface->MeasureText("Hello");
    for (const char* text : texts) {
        surface->MeasureText(text);
        surface->DrawText(kIdentity, 10, 45, text, false);
        surface->DrawText(kIdentity, 10, 45, text, true);
    }
    const TextBounds after = surface->MeasureText("Hello");
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);

    // Shapes and text still draw.
    surface->DrawRect(kIdentity, 0, 0, 160, 60, Fill());
    surface->DrawText(kIdentity, 10, 45, "Hello", true);
    EXPECT_GT(CountPixels(*surface, IsWhite), 100u);
}

// Reverse text is the negative of plain text: white over black, and over white
// the same black as plain text.
TEST(RasterTextTest, ReverseTextInverts) {
    auto plain = TextSurface(160, 60, Font(40), kIdentity, 10, 45, "Hello");
    auto overWhite = NewSurface(160, 60);
    auto overBlack = NewSurface(160, 60);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(overWhite, nullptr);
    ASSERT_NE(overBlack, nullptr);
    overWhite->SetFont(Font(40));
    overWhite->DrawText(kIdentity, 10, 45, "Hello", true);
    overBlack->DrawRect(kIdentity, 0, 0, 160, 60, Fill());
    overBlack->SetFont(Font(40));
    overBlack->DrawText(kIdentity, 10, 45, "Hello", true);
    Keep(*overBlack);

    EXPECT_GT(Ink(*plain), 100u);
    EXPECT_EQ(Picture(*overWhite), Picture(*plain));
    std::string negative = Picture(*plain);
    for (char& c : negative)
        c = c == '#' ? '.' : c == '.' ? '#' : c;
    EXPECT_EQ(Picture(*overBlack), negative);
}
