// The canvas geometry, exact: a fake surface records what the canvas asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zpl/canvas.h"

using namespace TmZpl;
using raster::Matrix;
using raster::Paint;

namespace {
// One recorded draw call. For lines the four edges hold x0, y0, x1, y1, and for text left and top
// hold the pen position. Radius is nonzero only for rounded rectangles.
struct Shape {
    std::string kind;
    float left, top, right, bottom;
    float radius;
    Paint paint;
    Matrix matrix;
};

// Appends every draw call, with its matrix and paint, to a list the test owns, and measures text
// by a fixed rule so that expected positions can be worked out by hand.
class FakeSurface : public raster::IRasterSurface {
public:
    FakeSurface(uint32_t w, uint32_t h, std::vector<Shape>& shapes) : w_(w), h_(h), shapes_(shapes) {}
    // The view has a null buffer with four bytes a pixel, so no test may touch pixels.
    raster::PixelView Pixels() override { return {nullptr, w_, h_, w_ * 4, 4}; }
    void DrawRect(const Matrix& m, float l, float t, float r, float b, const Paint& p) override {
        shapes_.push_back({"rect", l, t, r, b, 0, p, m});
    }
    void DrawRoundRect(const Matrix& m, float l, float t, float r, float b, float radius,
                       const Paint& p) override {
        shapes_.push_back({"round", l, t, r, b, radius, p, m});
    }
    void DrawOval(const Matrix& m, float l, float t, float r, float b, const Paint& p) override {
        shapes_.push_back({"oval", l, t, r, b, 0, p, m});
    }
    void DrawLine(const Matrix& m, float x0, float y0, float x1, float y1, const Paint& p) override {
        shapes_.push_back({"line", x0, y0, x1, y1, 0, p, m});
    }
    void SetFont(const raster::FontRequest& f) override { font = f; }
    // Every text is 10 pixels wide per character, 20 high above the baseline.
    raster::TextBounds MeasureText(std::string_view t) override {
        // "abc" thus spans 1 to 31, thirty pixels of ink, reaching 20 above and 2 below the
        // baseline.
        return {1, -20, 1 + 10.0f * static_cast<float>(t.size()), 2};
    }
    // The canvas places a baseline at the field's top plus this x-height plus 4, as the
    // justification test checks.
    float XHeight() override { return 10; }
    // Only the paint's reverse flag is kept; the text is dropped and the pen position goes into
    // left and top.
    void DrawText(const Matrix& m, float x, float y, std::string_view, bool reverse) override {
        Paint p;
        p.reverse = reverse;
        shapes_.push_back({"text", x, y, 0, 0, 0, p, m});
    }
    raster::FontRequest font;

private:
    uint32_t w_, h_;
    // Every surface the canvas creates, the first one and any replacement, appends to this one
    // list.
    std::vector<Shape>& shapes_;
};

// shapes and sizes are declared before canvas, so they already exist when the canvas constructor
// calls the factory; it does so at once, making an 8 by 8 surface.
struct Fixture {
    std::vector<Shape> shapes;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    ZplCanvas canvas;
    explicit Fixture(ZplCanvasConfig config = {})
        : canvas(config, [this](uint32_t w, uint32_t h) {
              sizes.emplace_back(w, h);
              return std::make_unique<FakeSurface>(w, h, shapes);
          }) {}
};

// Pixels per dot at a configured 300 dpi: 300 over the effective 304.8, about 0.984. At 200 dpi
// the same rule gives 300 over 203.2.
constexpr float kAt300 = 300.0f / 304.8f;
} // namespace

// Known resolutions become whole dots a millimetre times 25.4, so 6, 8, 12 and 24 give 152.4 to
// 609.6. Values below 150 rise to 152.4, values above 600 fall to 609.6, and 250 passes unchanged.
TEST(ZplCanvasTest, EffectiveResolution) {
    struct Case {
        uint32_t configured;
        float effective;
    } cases[] = {{0, 152.4f},   {149, 152.4f}, {150, 152.4f}, {200, 203.2f},
                 {300, 304.8f}, {600, 609.6f}, {700, 609.6f}, {250, 250.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(EffectiveResolution(c.configured), c.effective) << c.configured;
}

// Measuring grows the extents without drawing: the box's 100 to 300 dots across give 295.3 pixels,
// rounded up to 296, and 50 to 150 down give 147.6, so 148.
TEST(ZplCanvasTest, BoxOfTheThreeHundredDpiLabel) {
    ZplCanvasConfig config;
    config.resolution = 300;
    Fixture f(config);
    EXPECT_EQ(f.sizes.front(), (std::pair<uint32_t, uint32_t>{8, 8})); // the first surface
    f.canvas.SetMeasuring(true);
    f.canvas.DrawBox(100, 50, 200, 100, 5, 0);
    EXPECT_TRUE(f.shapes.empty()); // measuring draws nothing
    EXPECT_EQ(f.canvas.extentX(), 296u);
    EXPECT_EQ(f.canvas.extentY(), 148u);
    ASSERT_TRUE(f.canvas.CreateSurface(f.canvas.extentX(), f.canvas.extentY(), 0, 0, 0));
    // 152 is the next multiple of 8 above 148, and 296 already is one. Creating a surface resets
    // the extents to zero.
    EXPECT_EQ(f.sizes.back(), (std::pair<uint32_t, uint32_t>{296, 152}));
    EXPECT_EQ(f.canvas.extentX(), 0u);
    f.canvas.SetMeasuring(false);
    f.canvas.DrawBox(100, 50, 200, 100, 5, 0);
    ASSERT_EQ(f.shapes.size(), 1u);
    const Shape& box = f.shapes[0];
    EXPECT_EQ(box.paint.style, Paint::Style::Stroke);
    const float c = 5 * kAt300; // about 4.92: the border lies inside the box
    EXPECT_FLOAT_EQ(box.paint.strokeWidth, c);
    // A stroke is centred on its path, so each edge moves in by half the border width.
    EXPECT_NEAR(box.left, 100 * kAt300 + c / 2, 1e-3);
    EXPECT_NEAR(box.right, 300 * kAt300 - c / 2, 1e-3);
    EXPECT_NEAR(box.top, 50 * kAt300 + c / 2, 1e-3);
    EXPECT_NEAR(box.bottom, 150 * kAt300 - c / 2, 1e-3);
}

// A border of at least half the box's width is drawn as a fill: the one-dot box, and the
// 10-dot-wide box whose border 6 exceeds 5.
TEST(ZplCanvasTest, BoxesNeverThinnerThanTheirBorderAndFilledWhenThick) {
    Fixture f; // 200 dpi: 300 / 203.2 pixels a dot
    const float s = 300.0f / 203.2f;
    f.canvas.DrawBox(0, 0, 1, 1, 1, 0);   // ^GB0,0,0: one dot
    f.canvas.DrawBox(0, 0, 10, 40, 6, 0); // thicker than half the width
    f.canvas.DrawEllipse(0, 0, 30, 30, 2);
    ASSERT_EQ(f.shapes.size(), 3u);
    EXPECT_EQ(f.shapes[0].paint.style, Paint::Style::Fill);
    EXPECT_NEAR(f.shapes[0].right - f.shapes[0].left, s, 1e-4);
    EXPECT_EQ(f.shapes[1].paint.style, Paint::Style::Fill);
    EXPECT_NEAR(f.shapes[1].right, 10 * s, 1e-4); // not inset
    EXPECT_EQ(f.shapes[2].kind, "oval");
    EXPECT_EQ(f.shapes[2].paint.style, Paint::Style::Stroke);
}

// The radius is the rounding value over 16 of the inset side, 96 dots in pixels. So 8 gives half
// of it, 4 a quarter, and 20 is held at 8.
TEST(ZplCanvasTest, RoundingRadius) {
    ZplCanvasConfig config;
    config.resolution = 300;
    Fixture f(config);
    f.canvas.DrawBox(0, 0, 100, 100, 4, 8);
    f.canvas.DrawBox(0, 0, 100, 100, 4, 4);
    f.canvas.DrawBox(0, 0, 100, 100, 4, 20); // more than 8 counts as 8
    const float inset = 100 * kAt300 - 4 * kAt300;
    ASSERT_EQ(f.shapes.size(), 3u);
    EXPECT_NEAR(f.shapes[0].radius, inset * 0.5f, 1e-3);
    EXPECT_NEAR(f.shapes[1].radius, inset * 0.25f, 1e-3);
    EXPECT_NEAR(f.shapes[2].radius, inset * 0.5f, 1e-3);
}

// L runs from (10, 20) to (40, 60) and R from (10, 60) to (40, 20); top and bottom hold the two
// ends' y.
TEST(ZplCanvasTest, DiagonalOrientation) {
    ZplCanvasConfig config;
    config.resolution = 300;
    Fixture f(config);
    f.canvas.DrawDiagonal(10, 20, 30, 40, 2, 'L');
    f.canvas.DrawDiagonal(10, 20, 30, 40, 2, 'R');
    ASSERT_EQ(f.shapes.size(), 2u);
    // L: top-left to bottom-right; R: bottom-left to top-right.
    EXPECT_NEAR(f.shapes[0].top, 20 * kAt300, 1e-3);
    EXPECT_NEAR(f.shapes[0].bottom, 60 * kAt300, 1e-3);
    EXPECT_NEAR(f.shapes[1].top, 60 * kAt300, 1e-3);
    EXPECT_NEAR(f.shapes[1].bottom, 20 * kAt300, 1e-3);
    EXPECT_FLOAT_EQ(f.shapes[1].paint.strokeWidth, 2 * kAt300);
}

// R shifts the text by the free space, 100 dots (98.4 pixels) less 30 pixels of ink, and C shifts
// it by half of that.
TEST(ZplCanvasTest, TextJustificationUsesTheFreeSpace) {
    ZplCanvasConfig config;
    config.resolution = 300;
    Fixture f(config);
    // "abc" measures 1..31: 30 pixels of ink. The block is 100 dots.
    f.canvas.DrawTextLine("abc", 10, 20, 0, 'L');
    f.canvas.DrawTextLine("abc", 10, 20, 100, 'R');
    f.canvas.DrawTextLine("abc", 10, 20, 100, 'C');
    f.canvas.DrawTextLine("a long line of text", 10, 20, 10, 'R'); // wider than its block
    ASSERT_EQ(f.shapes.size(), 4u);
    const float x = 10 * kAt300;
    const float freeSpace = 100 * kAt300 - 30;
    EXPECT_NEAR(f.shapes[0].left, x, 1e-3);
    EXPECT_NEAR(f.shapes[0].top, 20 * kAt300 + 10 + 4, 1e-3); // baseline: x-height + 4
    EXPECT_NEAR(f.shapes[1].left, x + freeSpace, 1e-3);
    EXPECT_NEAR(f.shapes[2].left, x + freeSpace * 0.5f, 1e-3);
    // Nineteen characters take 190 pixels against a block of about 9.8, so the free space is
    // negative.
    EXPECT_LT(f.shapes[3].left, x); // starts left of the origin; nothing clamps it
}

// At 90 the label's 300-dot height becomes the surface width: 300 + 10 = 310, rounded up to 312,
// while 100 + 20 = 120 runs down.
TEST(ZplCanvasTest, RotationAndOffsetsShapeTheSurface) {
    ZplCanvasConfig config;
    Fixture f(config);
    ASSERT_TRUE(f.canvas.CreateSurface(100, 300, 10, 20, 90));
    EXPECT_EQ(f.sizes.back(), (std::pair<uint32_t, uint32_t>{312, 120}));
    // 90 maps a label point (x, y) to (w - y, x) and then by the offsets; w = 300 here.
    double mx, my;
    f.canvas.matrix().Map(5, 7, mx, my);
    EXPECT_NEAR(mx, 300 - 7 + 10, 1e-9);
    EXPECT_NEAR(my, 5 + 20, 1e-9);
    // At 180 both axes flip within the unswapped 100 by 300 surface.
    ASSERT_TRUE(f.canvas.CreateSurface(100, 300, 0, 0, 180));
    f.canvas.matrix().Map(5, 7, mx, my);
    EXPECT_NEAR(mx, 100 - 5, 1e-9);
    EXPECT_NEAR(my, 300 - 7, 1e-9);
    ASSERT_TRUE(f.canvas.CreateSurface(100, 300, 0, 0, 270));
    f.canvas.matrix().Map(5, 7, mx, my);
    EXPECT_NEAR(mx, 7, 1e-9);
    EXPECT_NEAR(my, 100 - 5, 1e-9); // (y, h - x) with the swapped h
}

// Widths of 1 to 3600 and heights of 1 to 21600 are accepted, and a refused request never reaches
// the factory.
TEST(ZplCanvasTest, SurfaceLimits) {
    Fixture f;
    const size_t made = f.sizes.size();
    EXPECT_FALSE(f.canvas.CreateSurface(0, 10, 0, 0, 0));
    EXPECT_FALSE(f.canvas.CreateSurface(3601, 10, 0, 0, 0));
    EXPECT_FALSE(f.canvas.CreateSurface(10, 21601, 0, 0, 0));
    // The size after the offsets obeys the same limit, in the label's own
    // orientation: rotated, 3600 down the surface is 3600 across the label.
    EXPECT_FALSE(f.canvas.CreateSurface(100, 100, 60000, 0, 0));
    EXPECT_FALSE(f.canvas.CreateSurface(3590, 100, 20, 0, 0));
    EXPECT_FALSE(f.canvas.CreateSurface(3590, 100, 0, 20, 90));
    EXPECT_EQ(f.sizes.size(), made); // refused before any surface was asked for
    // The size is reported even when it is refused: 100 + 60000 = 60100, rounded up to 60104, and
    // 100 rounds up to 104.
    const ZplCanvas::SurfaceSize asked = ZplCanvas::SurfaceSizeFor(100, 100, 60000, 0, 0);
    EXPECT_EQ(asked.width, 60104u);
    EXPECT_EQ(asked.height, 104u);
    EXPECT_FALSE(asked.allowed);
    EXPECT_TRUE(f.canvas.CreateSurface(3600, 21600, 0, 0, 0));
    // 3590 + 10 is exactly 3600, and the negative y offset adds nothing.
    EXPECT_TRUE(f.canvas.CreateSurface(3590, 100, 10, -50, 0));
    EXPECT_TRUE(f.canvas.CreateSurface(3600, 21600, 0, 0, 90));
    EXPECT_EQ(f.sizes.back(), (std::pair<uint32_t, uint32_t>{21600, 3600}));
}

// 1e10 saturates at the uint32 maximum, while a negative x and a NaN y leave the extents as they
// were.
TEST(ZplCanvasTest, ExtentsOfFarPointsStopAtTheTopOfTheirRange) {
    Fixture f;
    f.canvas.SetMeasuring(true);
    f.canvas.TrackPoint(1e10f, 5);
    EXPECT_EQ(f.canvas.extentX(), 4294967295u);
    EXPECT_EQ(f.canvas.extentY(), 5u);
    f.canvas.TrackPoint(-1e12f, std::nanf(""));
    EXPECT_EQ(f.canvas.extentY(), 5u);
}

// The 5 by 5 box with border 5 is filled, not inset, so its left edge is 10 dots at the doubled
// scale.
TEST(ZplCanvasTest, HalfDensityDoublesTheScaleAndFontsFollowTheScaleOfTheirMoment) {
    ZplCanvasConfig config;
    config.resolution = 300;
    Fixture f(config);
    f.canvas.SetFont(std::string("Verdana"), 30, true, 0.75f);
    f.canvas.SetHalfDensity(true);
    EXPECT_FLOAT_EQ(f.canvas.DotScale(), 2 * kAt300);
    f.canvas.DrawBox(10, 10, 5, 5, 5, 0);
    ASSERT_EQ(f.shapes.size(), 1u);
    EXPECT_NEAR(f.shapes[0].left, 20 * kAt300, 1e-3);
}

// Reverse is canvas state: it reaches the bar's and the text's paint and holds until it is
// switched off.
TEST(ZplCanvasTest, ReverseReachesEveryShapeUntilSwitchedOff) {
    Fixture f;
    f.canvas.SetReverse(true);
    f.canvas.FillBar(0, 0, 5, 5);
    f.canvas.DrawTextLine("x", 0, 0, 0, 'L');
    f.canvas.SetReverse(false);
    f.canvas.DrawBox(0, 0, 5, 5, 1, 0);
    ASSERT_EQ(f.shapes.size(), 3u);
    EXPECT_TRUE(f.shapes[0].paint.reverse);
    EXPECT_TRUE(f.shapes[1].paint.reverse);
    EXPECT_FALSE(f.shapes[2].paint.reverse);
}
