#include "zpl/canvas.h"

#include <algorithm>
#include <cmath>

namespace TmZpl {

using raster::Matrix;
using raster::Paint;

namespace {
uint32_t RoundUpTo8(uint32_t v) { return (v + 7u) & ~7u; }
} // namespace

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
    CreateSurface(8, 8, 0, 0, 0);
}

float ZplCanvas::DotScale() const {
    return (halfDensity_ ? 2.0f : 1.0f) * (300.0f / resolution_) * 1.0f * 1.0f;
}

bool ZplCanvas::CreateSurface(uint32_t w, uint32_t h, float ox, float oy, uint32_t rotation) {
    if (!SizeAllowed(w, h))
        return false;
    if (rotation == 90 || rotation == 270)
        std::swap(w, h);
    const int64_t width = std::max<int64_t>(1, static_cast<int64_t>(w) + static_cast<int64_t>(std::trunc(ox)));
    const int64_t height = std::max<int64_t>(1, static_cast<int64_t>(h) + static_cast<int64_t>(std::trunc(oy)));
    std::unique_ptr<raster::IRasterSurface> surface =
        factory_(RoundUpTo8(static_cast<uint32_t>(width)), RoundUpTo8(static_cast<uint32_t>(height)));
    if (!surface)
        return false;
    surface_ = std::move(surface);
    surface_->SetFont(font_);
    matrix_ = Matrix::Translation(ox, oy);
    if (rotation != 0) {
        matrix_ = matrix_.Then(Matrix::Translation((rotation < 270) ? w : 0, (rotation > 90) ? h : 0))
                      .Then(Matrix::Rotation(rotation));
    }
    stack_.clear();
    extentX_ = 0;
    extentY_ = 0;
    return true;
}

void ZplCanvas::TrackPoint(float x, float y) {
    double mx, my;
    matrix_.Map(x, y, mx, my);
    const uint32_t ex = static_cast<uint32_t>(std::max(0.0, mx));
    const uint32_t ey = static_cast<uint32_t>(std::max(0.0, my));
    extentX_ = std::max(extentX_, ex);
    extentY_ = std::max(extentY_, ey);
}

void ZplCanvas::TrackRect(float left, float top, float right, float bottom) {
    TrackPoint(std::floor(left), std::floor(top));
    TrackPoint(std::ceil(right), std::ceil(bottom));
}

void ZplCanvas::SetFont(const std::optional<std::string>& family, int32_t heightDots, bool embolden,
                        float scaleX) {
    font_.family = family.value_or(std::string());
    font_.sizePx = static_cast<float>(heightDots) * DotScale();
    font_.scaleX = scaleX;
    font_.embolden = embolden;
    font_.antialias = config_.antialias;
    if (surface_)
        surface_->SetFont(font_);
}

void ZplCanvas::DrawTextLine(std::string_view text, int32_t x, int32_t y, int32_t width,
                             char justification) {
    if (!surface_)
        return;
    const float s = DotScale();
    const raster::TextBounds b = surface_->MeasureText(text);
    float penX = static_cast<float>(x) * s;
    const float penY = static_cast<float>(y) * s + surface_->XHeight() + 4.0f;
    if (width != 0) {
        // A text wider than its block gets a negative free space and starts left of the origin.
        const float free = static_cast<float>(width) * s - (b.right - b.left);
        if (justification == 'R')
            penX += free;
        else if (justification == 'C')
            penX += free * 0.5f;
    }
    if (!measuring_)
        surface_->DrawText(matrix_, penX, penY, text, reverse_);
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
    right = left + std::max(c, right - left);
    bottom = top + std::max(c, bottom - top);
    TrackRect(left, top, right, bottom);
    BoxShape shape{left, top, right, bottom, {}};
    shape.paint.reverse = reverse_;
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
    if (orientation == 'L') {
        y0 = static_cast<float>(y) * s;
        y1 = static_cast<float>(y + h) * s;
    } else {
        y0 = static_cast<float>(y + h) * s;
        y1 = static_cast<float>(y) * s;
    }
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

void ZplCanvas::FillBar(int32_t x, int32_t y, int32_t w, int32_t h) {
    const float s = DotScale();
    const float left = static_cast<float>(x) * s, top = static_cast<float>(y) * s;
    const float right = static_cast<float>(x + w) * s, bottom = static_cast<float>(y + h) * s;
    TrackRect(left, top, right, bottom);
    if (measuring_ || !surface_)
        return;
    Paint paint;
    paint.reverse = reverse_;
    surface_->DrawRect(matrix_, left, top, right, bottom, paint);
}

void ZplCanvas::Restore() {
    if (stack_.empty())
        return;
    matrix_ = stack_.back();
    stack_.pop_back();
}

void ZplCanvas::Translate(float dx, float dy) { matrix_ = matrix_.Then(Matrix::Translation(dx, dy)); }

void ZplCanvas::RotateAbout(float degrees, float px, float py) {
    matrix_ = matrix_.Then(Matrix::Translation(px, py))
                  .Then(Matrix::Rotation(degrees))
                  .Then(Matrix::Translation(-px, -py));
}

} // namespace TmZpl
