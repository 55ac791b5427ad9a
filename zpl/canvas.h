// The label canvas: dot scale, the transform, the extent of what was drawn, and
// every shape's geometry. Pixels come from a raster backend (raster/).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zpl/context.h"
#include "zpl/raster/raster_surface.h"

namespace TmZpl {

struct ZplCanvasConfig {
    uint32_t resolution = 200; // dots per inch of the printer the label was written for
    bool antialias = false;
    uint32_t rotation = 0;     // 0, 90, 180 or 270
    float offsetX = 0;         // pixels
    float offsetY = 0;
    // The label media in dots (0: not known): the printer dialect's label
    // size where ^PW or ^LL is not given.
    uint32_t mediaWidth = 0, mediaLength = 0;
};

using SurfaceFactory =
    std::function<std::unique_ptr<raster::IRasterSurface>(uint32_t width, uint32_t height)>;

// Labels are rendered at 300 pixels per inch; the effective resolution of the
// printer maps its dots onto those pixels.
float EffectiveResolution(uint32_t resolution);

class ZplCanvas : public IZplCanvas {
public:
    // Starts on an 8 x 8 white surface without offset or rotation, so that a
    // measuring pass has something to measure with.
    explicit ZplCanvas(const ZplCanvasConfig& config,
                       SurfaceFactory factory = raster::CreateRasterSurface);

    // The largest label, in pixels across and down (before rotation).
    static constexpr uint32_t kMaxWidth = 3600, kMaxHeight = 21600;

    // A surface for the measured size; false (the old surface stays) when the
    // size is 0, the measured size or the surface's size after the offsets is
    // beyond 3600 x 21600, or the surface cannot be made.
    bool CreateSurface(uint32_t width, uint32_t height, float offsetX, float offsetY,
                       uint32_t rotation);
    // Whether CreateSurface takes a measured size at all (not 0, at most 3600 x 21600).
    static bool SizeAllowed(uint32_t width, uint32_t height) {
        return width != 0 && height != 0 && width <= kMaxWidth && height <= kMaxHeight;
    }
    // The size of the surface CreateSurface asks the backend for: turned with
    // the rotation, grown (or shrunk) by the offsets, rounded up to 8.
    struct SurfaceSize {
        uint64_t width = 0, height = 0;
        // Within 3600 x 21600, counted in the label's own orientation.
        bool allowed = false;
    };
    static SurfaceSize SurfaceSizeFor(uint32_t width, uint32_t height, float offsetX,
                                      float offsetY, uint32_t rotation);

    // What the commands change on the canvas (font, reverse, half density),
    // to start the drawing pass where the measuring pass started.
    struct State {
        raster::FontRequest font;
        bool reverse = false;
        bool halfDensity = false;
    };
    State SaveState() const { return {font_, reverse_, halfDensity_}; }
    void RestoreState(const State& state);
    // Raises the extents to the point mapped through the current matrix; a
    // point beyond the 32-bit range raises them to its top.
    void TrackPoint(float x, float y);
    void SetMeasuring(bool on) { measuring_ = on; }
    bool measuring() const { return measuring_; }

    uint32_t extentX() const { return extentX_; }
    uint32_t extentY() const { return extentY_; }
    const ZplCanvasConfig& config() const { return config_; }
    bool reverse() const { return reverse_; }
    const raster::Matrix& matrix() const { return matrix_; }
    raster::PixelView Pixels() { return surface_ ? surface_->Pixels() : raster::PixelView{}; }

    // IZplCanvas
    float DotScale() const override;
    void SetReverse(bool on) override { reverse_ = on; }
    void SetHalfDensity(bool on) override { halfDensity_ = on; }
    void SetFont(const std::optional<std::string>& family, int32_t heightDots, bool embolden,
                 float scaleX) override;
    void DrawTextLine(std::string_view text, int32_t x, int32_t y, float width,
                      char justification) override;
    void DrawBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                 int32_t rounding) override;
    void DrawEllipse(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) override;
    void DrawDiagonal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                      char orientation) override;
    void FillBar(float left, float top, float right, float bottom) override;
    float TextBoundsHeight(std::string_view text) override;
    void Save() override { stack_.push_back(matrix_); }
    void Restore() override;
    void Translate(float dx, float dy) override;
    void RotateAbout(float degrees, float px, float py) override;

private:
    struct BoxShape {
        float left, top, right, bottom;
        raster::Paint paint;
    };
    // The box rules shared by boxes and ellipses: never thinner than the border;
    // filled when the border is more than half the box, otherwise outlined
    // inside it.
    BoxShape BoxGeometry(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness);
    void TrackRect(float left, float top, float right, float bottom);

    ZplCanvasConfig config_;
    SurfaceFactory factory_;
    std::unique_ptr<raster::IRasterSurface> surface_;
    raster::FontRequest font_;
    raster::Matrix matrix_;
    std::vector<raster::Matrix> stack_;
    float resolution_;
    uint32_t extentX_ = 0;
    uint32_t extentY_ = 0;
    bool reverse_ = false;
    bool halfDensity_ = false;
    bool measuring_ = false;
};

} // namespace TmZpl
