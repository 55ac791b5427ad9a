/*
 * Renders label elements, given in dots, onto a raster surface made by a factory. CreateSurface
 * sizes the surface from label size, offsets and rotation, builds matrix_ for offset and rotation,
 * and resets the matrix stack and the extents. Each drawing method scales dots to pixels with
 * DotScale, grows extentX_/extentY_ through TrackPoint or TrackRect, and draws only when
 * measuring_ is clear and a surface exists, so a measuring pass only records extents. reverse_,
 * halfDensity_ and font_ are shared state that SetFont and RestoreState change.
 */
#include "zpl/canvas.h"

#include <algorithm>
#include <cmath>

namespace TmZpl {

using raster::Matrix;
using raster::Paint;

// Below 150 gives 152.4 and above 600 is capped: 200 gives 203.2, 250 stays 250, 1200 becomes 600
// and gives 609.6.
float EffectiveResolution(uint32_t resolution) {
    if (resolution < 150)
        return 152.4f;
    const uint32_t r = std::min<uint32_t>(resolution, 600);
    switch (r) {
    case 150: return 152.4f;
    case 200: return 203.2f;
    case 300: return 304.8f;
    case 600: return 609.6f;
    default: return static_cast<float>(r);
    }
}

ZplCanvas::ZplCanvas(const ZplCanvasConfig& config, SurfaceFactory factory)
    : config_(config), factory_(std::move(factory)), resolution_(EffectiveResolution(config.resolution)) {
    font_.antialias = config.antialias;
    // An 8×8 surface with no offset or rotation exists before any label size; if the factory
    // fails, surface_ stays null and drawing returns early.
    CreateSurface(8, 8, 0, 0, 0);
}

float ZplCanvas::DotScale() const {
    // Pixels per dot: at 203.2 it is 300 / 203.2, about 1.48, doubled under half density.
    return (halfDensity_ ? 2.0f : 1.0f) * (300.0f / resolution_) * 1.0f * 1.0f;
}

ZplCanvas::SurfaceSize ZplCanvas::SurfaceSizeFor(uint32_t w, uint32_t h, float ox, float oy,
                                                 uint32_t rotation) {
    const bool turned = rotation == 90 || rotation == 270;
    if (turned)
        std::swap(w, h);
    // Offsets are whole pixels from the settings; beyond every int they mean a
    // surface no label gets anyway.
    auto grown = [](uint32_t size, float offset) -> uint64_t {
        const double o = std::isfinite(offset) ? std::clamp<double>(std::trunc(offset), -1e12, 1e12) : 0;
        const double v = std::max(1.0, static_cast<double>(size) + o);
        // Truncated offset added, at least 1, rounded up to a multiple of 8: size 812 with offset
        // 3.7 gives 815, then 816; offset -900 gives 1, then 8.
        return (static_cast<uint64_t>(v) + 7u) & ~uint64_t{7};
    };
    SurfaceSize size;
    size.width = grown(w, ox);
    size.height = grown(h, oy);
    // w and h were swapped for a quarter turn, so swapping back compares kMaxWidth with the
    // label's own width.
    const uint64_t across = turned ? size.height : size.width;
    const uint64_t down = turned ? size.width : size.height;
    size.allowed = across <= kMaxWidth && down <= kMaxHeight;
    return size;
}

bool ZplCanvas::CreateSurface(uint32_t w, uint32_t h, float ox, float oy, uint32_t rotation) {
    // Any refusal returns before surface_, matrix_ or the stack change, so the previous surface
    // stays in use.
    if (!SizeAllowed(w, h))
        return false;
    const SurfaceSize size = SurfaceSizeFor(w, h, ox, oy, rotation);
    if (!size.allowed)
        return false;
    // SurfaceSizeFor swapped only its copies; w and h here become the turned sizes used to shift
    // the origin.
    if (rotation == 90 || rotation == 270)
        std::swap(w, h);
    std::unique_ptr<raster::IRasterSurface> surface =
        factory_(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
    if (!surface)
        return false;
    surface_ = std::move(surface);
    surface_->SetFont(font_);
    matrix_ = Matrix::Translation(ox, oy);
    if (rotation != 0) {
        // The shift is by w alone for 90, by w and h for 180 and by h alone for 270 before the
        // rotation.
        matrix_ = matrix_.Then(Matrix::Translation((rotation < 270) ? w : 0, (rotation > 90) ? h : 0))
                      .Then(Matrix::Rotation(rotation));
    }
    // Saved matrices were built on the old matrix_ and are dropped with it.
    stack_.clear();
    extentX_ = 0;
    extentY_ = 0;
    return true;
}

// Only reverse, density and font come back; the matrix is restored separately by Restore.
void ZplCanvas::RestoreState(const State& state) {
    reverse_ = state.reverse;
    halfDensity_ = state.halfDensity;
    font_ = state.font;
    if (surface_)
        surface_->SetFont(font_);
}

void ZplCanvas::TrackPoint(float x, float y) {
    double mx, my;
    matrix_.Map(x, y, mx, my);
    // Clamped while still a double: a converted value beyond the range would
    // be undefined. Not a number counts as nothing.
    auto extent = [](double v) {
        return std::isnan(v) ? 0u : static_cast<uint32_t>(std::clamp(v, 0.0, 4294967295.0));
    };
    // Extents only grow until CreateSurface resets them.
    extentX_ = std::max(extentX_, extent(mx));
    extentY_ = std::max(extentY_, extent(my));
}

void ZplCanvas::TrackRect(float left, float top, float right, float bottom) {
    // Rounded outward so a partly covered pixel counts.
    TrackPoint(std::floor(left), std::floor(top));
    TrackPoint(std::ceil(right), std::ceil(bottom));
}

void ZplCanvas::SetFont(const std::optional<std::string>& family, int32_t heightDots, bool embolden,
                        float scaleX) {
    font_.family = family.value_or(std::string());
    // DotScale is read now, so a later density change resizes text only after the next SetFont.
    font_.sizePx = static_cast<float>(heightDots) * DotScale();
    font_.scaleX = scaleX;
    font_.embolden = embolden;
    font_.antialias = config_.antialias;
    if (surface_)
        surface_->SetFont(font_);
}

void ZplCanvas::DrawTextLine(std::string_view text, int32_t x, int32_t y, float width,
                             char justification) {
    if (!surface_)
        return;
    const float s = DotScale();
    const raster::TextBounds b = surface_->MeasureText(text);
    float penX = static_cast<float>(x) * s;
    // The baseline sits below the scaled y by the surface's x-height plus four pixels.
    const float penY = static_cast<float>(y) * s + surface_->XHeight() + 4.0f;
    // Zero width means no block; justification other than R or C stays left. Width 100 at scale
    // 1.5 is 150 px; a 90 px text leaves 60, and C moves it 30.
    if (width != 0) {
        // A text wider than its block gets a negative free space and starts left of the origin.
        const float free = width * s - (b.right - b.left);
        if (justification == 'R')
            penX += free;
        else if (justification == 'C')
            penX += free * 0.5f;
    }
    if (!measuring_)
        surface_->DrawText(matrix_, penX, penY, text, reverse_);
    // Tracked while measuring too, from the measured bounds at the pen position.
    TrackRect(penX + b.left, penY + b.top, penX + b.right, penY + b.bottom);
}

float ZplCanvas::TextBoundsHeight(std::string_view text) {
    if (!surface_)
        return 0;
    const raster::TextBounds b = surface_->MeasureText(text);
    return b.bottom - b.top;
}

ZplCanvas::BoxShape ZplCanvas::BoxGeometry(int32_t x, int32_t y, int32_t w, int32_t h,
                                           int32_t thickness) {
    const float s = DotScale();
    const float left = static_cast<float>(x) * s;
    const float top = static_cast<float>(y) * s;
    float right = static_cast<float>(x + w) * s;
    float bottom = static_cast<float>(y + h) * s;
    const float c = static_cast<float>(thickness) * s;
    // A side never ends up thinner than the thickness: x 10, w 0, thickness 3 at scale 1 gives
    // right 13.
    right = left + std::max(c, right - left);
    bottom = top + std::max(c, bottom - top);
    TrackRect(left, top, right, bottom);
    BoxShape shape{left, top, right, bottom, {}};
    shape.paint.reverse = reverse_;
    // Filled when the thickness exceeds half of either side: a 20×20 box with thickness 12 is
    // solid; otherwise the stroke is centred c/2 inside the edge.
    if (c > (right - left) * 0.5f || c > (bottom - top) * 0.5f) {
        shape.paint.style = Paint::Style::Fill;
    } else {
        // The border lies inside the box.
        shape.paint.style = Paint::Style::Stroke;
        shape.paint.strokeWidth = c;
        shape.left += c / 2;
        shape.top += c / 2;
        shape.right -= c / 2;
        shape.bottom -= c / 2;
    }
    return shape;
}

void ZplCanvas::DrawBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                        int32_t rounding) {
    const BoxShape b = BoxGeometry(x, y, w, h, thickness);
    if (measuring_ || !surface_)
        return;
    if (rounding != 0) {
        // Rounding is capped at 8 and gives eighths of half the shorter side: rounding 4 on 100×60
        // gives 30 × 0.5 = 15.
        const float radius = std::min(b.right - b.left, b.bottom - b.top) * 0.5f *
                             (static_cast<float>(std::min(rounding, 8)) * 0.125f);
        surface_->DrawRoundRect(matrix_, b.left, b.top, b.right, b.bottom, radius, b.paint);
    } else {
        surface_->DrawRect(matrix_, b.left, b.top, b.right, b.bottom, b.paint);
    }
}

void ZplCanvas::DrawEllipse(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) {
    const BoxShape b = BoxGeometry(x, y, w, h, thickness);
    if (measuring_ || !surface_)
        return;
    surface_->DrawOval(matrix_, b.left, b.top, b.right, b.bottom, b.paint);
}

void ZplCanvas::DrawDiagonal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                             char orientation) {
    const float s = DotScale();
    float x0 = static_cast<float>(x) * s, x1 = static_cast<float>(x + w) * s;
    float y0, y1;
    // L runs from the top-left to the bottom-right; any other orientation runs from the
    // bottom-left to the top-right.
    if (orientation == 'L') {
        y0 = static_cast<float>(y) * s;
        y1 = static_cast<float>(y + h) * s;
    } else {
        y0 = static_cast<float>(y + h) * s;
        y1 = static_cast<float>(y) * s;
    }
    // Ends are truncated, not rounded outward as TrackRect does.
    TrackPoint(std::trunc(x0), std::trunc(y0));
    TrackPoint(std::trunc(x1), std::trunc(y1));
    if (measuring_ || !surface_)
        return;
    Paint paint;
    paint.style = Paint::Style::Stroke;
    paint.strokeWidth = static_cast<float>(thickness) * s;
    paint.reverse = reverse_;
    surface_->DrawLine(matrix_, x0, y0, x1, y1, paint);
}

// Takes pixel coordinates that are already scaled, unlike the dot-based drawing methods.
void ZplCanvas::FillBar(float left, float top, float right, float bottom) {
    TrackRect(left, top, right, bottom);
    if (measuring_ || !surface_)
        return;
    Paint paint;
    paint.reverse = reverse_;
    surface_->DrawRect(matrix_, left, top, right, bottom, paint);
}

void ZplCanvas::Restore() {
    // Restoring with an empty stack leaves matrix_ as it is.
    if (stack_.empty())
        return;
    matrix_ = stack_.back();
    stack_.pop_back();
}

void ZplCanvas::Translate(float dx, float dy) { matrix_ = matrix_.Then(Matrix::Translation(dx, dy)); }

void ZplCanvas::RotateAbout(float degrees, float px, float py) {
    // Moving to the pivot, rotating and moving back keeps the point (px, py) fixed.
    matrix_ = matrix_.Then(Matrix::Translation(px, py))
                  .Then(Matrix::Rotation(degrees))
                  .Then(Matrix::Translation(-px, -py));
}

} // namespace TmZpl
