// The raster backend under the label canvas: a 32-bit surface that fills and
// strokes shapes and draws and measures text. The canvas keeps the transform,
// the extents and all geometry; a backend only turns finished shapes into
// pixels, so every backend measures the same shapes the same way.
// Implementations: cairo with fontconfig/FreeType (raster_surface_posix.cpp),
// GDI+ (raster_surface_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace TmZpl::raster {

// An affine transform in pixels: x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0.
struct Matrix {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Matrix Translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    // Clockwise on the screen (y grows downwards) by `degrees`.
    static Matrix Rotation(double degrees);
    // this followed by... : the result maps p to this(other(p)) - like a canvas
    // concatenating `other` after its current matrix.
    Matrix Then(const Matrix& other) const;
    void Map(double x, double y, double& outX, double& outY) const {
        outX = xx * x + xy * y + x0;
        outY = yx * x + yy * y + y0;
    }
};

struct FontRequest {
    std::string family;     // empty: the platform's default family
    float sizePx = 12;      // the font size in pixels
    float scaleX = 1;       // horizontal scale
    bool embolden = false;  // synthetic bold
    bool bold = false;      // the family's bold face rather than its regular one
    bool antialias = false; // anti-aliased or aliased glyph edges
};

// Text bounds relative to the pen (the baseline origin), in pixels: top is
// negative above the baseline.
struct TextBounds {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// How a shape is painted. Fill covers the shape; Stroke draws its outline with
// the given width centred on the path. Reverse inverts what is below instead of
// painting black: each channel becomes |dst - (1 - src)| with a black source.
struct Paint {
    enum class Style { Fill, Stroke } style = Style::Fill;
    float strokeWidth = 0;
    bool reverse = false;
    bool white = false; // paints white instead of black (reverse wins when both are set)
};

// A font's extent above and below the baseline, in pixels (both positive).
struct FontMetrics {
    float ascent = 0, descent = 0;
};

struct PixelView {
    uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
    uint32_t bytesPerPixel = 4; // native 32-bit: B, G, R, X in memory on little-endian
};

class IRasterSurface {
public:
    virtual ~IRasterSurface() = default;

    virtual PixelView Pixels() = 0;

    // Shapes are drawn without anti-aliasing, through the matrix.
    virtual void DrawRect(const Matrix& m, float left, float top, float right, float bottom,
                          const Paint& paint) = 0;
    virtual void DrawRoundRect(const Matrix& m, float left, float top, float right, float bottom,
                               float radius, const Paint& paint) = 0;
    virtual void DrawOval(const Matrix& m, float left, float top, float right, float bottom,
                          const Paint& paint) = 0;
    virtual void DrawLine(const Matrix& m, float x0, float y0, float x1, float y1,
                          const Paint& paint) = 0;

    // Text is UTF-8. SetFont matches the family with the platform's font
    // manager (the default family when it has none by that name).
    virtual void SetFont(const FontRequest& font) = 0;
    virtual TextBounds MeasureText(std::string_view utf8) = 0;
    // The font's x-height in pixels (positive).
    virtual float XHeight() = 0;
    virtual void DrawText(const Matrix& m, float penX, float penY, std::string_view utf8,
                          bool reverse) = 0;

    // Many filled rectangles (left, top, right, bottom; four floats each) in
    // one go: barcode modules and image runs.
    virtual void FillRects(const Matrix& m, const float* ltrb, size_t count, const Paint& paint) {
        for (size_t i = 0; i < count; ++i, ltrb += 4)
            DrawRect(m, ltrb[0], ltrb[1], ltrb[2], ltrb[3], paint);
    }
    // A filled polygon of `count` points (x, y pairs). Both backends draw it;
    // the default is for stand-ins that only record rectangles.
    virtual void FillPolygon(const Matrix&, const float*, size_t, const Paint&) {}
    // The current font's ascent and descent; the default takes the ink of "Hg".
    virtual FontMetrics Metrics() {
        const TextBounds b = MeasureText("Hg");
        return {-b.top, b.bottom};
    }
    // How far the pen moves over the text with the current font, in pixels;
    // the default takes the ink's right edge.
    virtual float Advance(std::string_view utf8) { return MeasureText(utf8).right; }
};

// A surface of width x height pixels filled with opaque white, or nullptr when
// it cannot be made.
std::unique_ptr<IRasterSurface> CreateRasterSurface(uint32_t width, uint32_t height);

} // namespace TmZpl::raster
