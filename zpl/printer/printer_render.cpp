#include "zpl/printer/printer_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "common/exception.h"
#include "opl/opl.h"
#include "zpl/halftone.h"

namespace TmZpl::printer {

using raster::Matrix;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The pixel size a length of dots takes, within what a surface may be (the
// caller refuses what is beyond).
uint32_t Pixels(double dots, float scale) {
    // Rounds up so that a part of a pixel still gets a whole one: 10.5 dots at scale 1.5 is 15.75,
    // so 16 pixels. Negative lengths give 0, and the result is clamped to the uint32_t range.
    const double px = std::ceil(std::max(0.0, dots) * scale);
    return static_cast<uint32_t>(std::min(px, 4294967295.0));
}

raster::FontRequest Request(const TextFont& font, float scale, bool antialias) {
    raster::FontRequest r;
    r.family = font.family;
    // The em in dots times the dot scale: 30 dots at scale 0.5 (a 600 dpi label) asks for a
    // 15-pixel font.
    r.sizePx = font.emDots * scale;
    r.scaleX = font.scaleX;
    r.bold = font.bold;
    r.antialias = antialias;
    return r;
}

void DrawShape(raster::IRasterSurface& surface, const Matrix& base, const Shape& shape, float scale,
               bool antialias) {
    // A shape's points go through place first, into label dots, and then through base, into
    // surface pixels.
    const Matrix m = base.Then(shape.place);
    raster::Paint paint;
    paint.reverse = shape.ink == Ink::Reverse;
    paint.white = shape.ink == Ink::White;
    switch (shape.kind) {
    case Shape::Kind::Rects:
        // Integer division ignores a trailing group of fewer than four floats; Polygon likewise
        // drops an odd last float.
        surface.FillRects(m, shape.coords.data(), shape.coords.size() / 4, paint);
        break;
    case Shape::Kind::Polygon:
        surface.FillPolygon(m, shape.coords.data(), shape.coords.size() / 2, paint);
        break;
    case Shape::Kind::RoundBox:
    case Shape::Kind::Ellipse: {
        // An outline is stroked along the middle of its border, inside the box.
        const float inset = shape.stroke / 2;
        // With stroke 0 the paint stays a fill and the inset is 0. A box from 0 to 100 with stroke
        // 10 is stroked along 5 to 95, so the line covers 0 to 100. The radius shrinks by the
        // inset so the outer corner keeps the given radius, clamped at 0.
        if (shape.stroke > 0) {
            paint.style = raster::Paint::Style::Stroke;
            paint.strokeWidth = shape.stroke;
        }
        const float l = shape.left + inset, t = shape.top + inset;
        const float r = shape.right - inset, b = shape.bottom - inset;
        if (shape.kind == Shape::Kind::RoundBox)
            surface.DrawRoundRect(m, l, t, r, b, std::max(0.0f, shape.radius - inset), paint);
        else
            surface.DrawOval(m, l, t, r, b, paint);
        break;
    }
    case Shape::Kind::Text: {
        // The negated comparisons also skip a NaN em size or scale.
        if (!(shape.font.emDots > 0) || !(scale > 0))
            break;
        surface.SetFont(Request(shape.font, scale, antialias));
        // The font is sized in pixels: the text's frame is the shape's, in pixels.
        const Matrix px = m.Then(Matrix{1 / scale, 0, 0, 1 / scale, 0, 0});
        surface.DrawText(px, shape.penX * scale, shape.penY * scale, shape.text,
                         shape.ink == Ink::Reverse);
        break;
    }
    }
}

// One label: its size, its surface and its shapes.
std::unique_ptr<raster::IRasterSurface> DrawFormat(const PrinterLabel& label,
                                                   const LabelFormat& format,
                                                   const ZplCanvasConfig& config,
                                                   const SurfaceFactory& factory, float scale) {
    // The label's size in dots: ^PW and ^LL where given, else what it draws.
    double right = 0, bottom = 0;
    // The size comes from all four corners of each shape's box mapped through its place, so a
    // rotated shape counts where it lands. Non-finite corners are skipped, and because the maxima
    // start at 0, shapes at negative coordinates add nothing.
    for (size_t i = format.firstShape; i < format.endShape; ++i) {
        const Shape& shape = label.shapes[i];
        for (const float x : {shape.left, shape.right})
            for (const float y : {shape.top, shape.bottom}) {
                double mx, my;
                shape.place.Map(x, y, mx, my);
                if (std::isfinite(mx))
                    right = std::max(right, mx);
                if (std::isfinite(my))
                    bottom = std::max(bottom, my);
            }
    }
    // Without them, the media's size where it is known.
    if (format.printWidth)
        right = *format.printWidth;
    else if (config.mediaWidth > 0)
        right = config.mediaWidth;
    if (format.labelLength)
        bottom = *format.labelLength;
    else if (config.mediaLength > 0)
        bottom = config.mediaLength;
    // Shapes wholly above or left of the label draw nothing and give it no size.
    const uint32_t width = std::max(1u, Pixels(right, scale));
    const uint32_t height = std::max(1u, Pixels(bottom, scale));
    // Builds the error for either the label's size or the larger surface size that offsets and
    // rotation give.
    auto tooLarge = [](uint64_t w, uint64_t h) {
        return orva::common::Exception(fmt::format("label of {}x{} pixels exceeds {} x {}", w, h,
                                                   ZplCanvas::kMaxWidth, ZplCanvas::kMaxHeight));
    };
    // Checked twice: the label itself, and then the surface, which holds the offsets and is turned
    // for 90 and 270.
    if (!ZplCanvas::SizeAllowed(width, height))
        throw tooLarge(width, height);
    const ZplCanvas::SurfaceSize size =
        ZplCanvas::SurfaceSizeFor(width, height, config.offsetX, config.offsetY, config.rotation);
    if (!size.allowed)
        throw tooLarge(size.width, size.height);
    std::unique_ptr<raster::IRasterSurface> surface =
        factory(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
    // A factory that gives no surface is an error; the message reports the label's size, not the
    // surface's.
    if (!surface)
        throw orva::common::Exception(orva::common::FormatPrintf(
            "Cannot create a label surface of %ux%u pixels", width, height));

    // Dots to pixels: the settings' offsets and rotation as the driver's
    // dialect applies them, then ^PO I, then the dot scale.
    uint32_t w = width, h = height;
    // After a quarter turn the label's sides trade places. For a label 400 wide and 200 tall
    // turned 90, w is 200, and the shift of 200 moves the rotated x range of -200 to 0 back to 0
    // to 200, so the label's top-left lands at the surface's top-right.
    if (config.rotation == 90 || config.rotation == 270)
        std::swap(w, h);
    Matrix base = Matrix::Translation(config.offsetX, config.offsetY);
    if (config.rotation != 0)
        base = base.Then(Matrix::Translation(config.rotation < 270 ? w : 0,
                                             config.rotation > 90 ? h : 0))
                   .Then(Matrix::Rotation(config.rotation));
    // A half turn about the label's centre, in pixels: at width 100, a point at x 10 ends at 90.
    if (format.inverted)
        base = base.Then(Matrix::Translation(width, height)).Then(Matrix::Rotation(180));
    // The scale comes last in the chain, so it acts first on shape points: dots become pixels
    // before the pixel offsets, rotations and shifts above apply.
    base = base.Then(Matrix{scale, 0, 0, scale, 0, 0});
    for (size_t i = format.firstShape; i < format.endShape; ++i)
        DrawShape(*surface, base, label.shapes[i], scale, config.antialias);
    return surface;
}

} // namespace

// The 8 x 8 surface serves only to measure. If the factory gives none, both measuring methods
// return zero.
SurfaceMeasure::SurfaceMeasure(const SurfaceFactory& factory, float pixelsPerDot, bool antialias)
    : surface_(factory(8, 8)), scale_(pixelsPerDot), antialias_(antialias) {}

void SurfaceMeasure::Use(const TextFont& font) {
    // SetFont is skipped while the font equals the last one, compared field by field.
    if (current_ && *current_ == font)
        return;
    current_ = font;
    surface_->SetFont(Request(font, scale_, antialias_));
}

float SurfaceMeasure::AdvanceDots(const TextFont& font, std::string_view utf8) {
    if (!surface_ || utf8.empty() || !(font.emDots > 0))
        return 0;
    Use(font);
    // Pixels back to dots: 60 pixels at scale 1.5 is 40 dots.
    return surface_->Advance(utf8) / scale_;
}

raster::FontMetrics SurfaceMeasure::MetricsDots(const TextFont& font) {
    if (!surface_ || !(font.emDots > 0))
        return {};
    Use(font);
    const raster::FontMetrics m = surface_->Metrics();
    return {m.ascent / scale_, m.descent / scale_};
}

PrinterRendering RenderPrinterLabel(std::string_view input, const ZplCanvasConfig& config,
                                    const SurfaceFactory& factory) {
    const float resolution = EffectiveResolution(config.resolution);
    // Labels are drawn at 300 pixels per inch, so a 203 dpi label has about 1.478 pixels per dot.
    // The reader gets the resolution rounded to whole dpi.
    const float scale = 300.0f / resolution;
    PrinterOptions options;
    options.dpi = static_cast<int32_t>(std::lround(resolution));
    // Stored graphics and formats stay in the printer's memory for the jobs
    // after this one, as the driver's dialect keeps its own records.
    options.storage = &SessionStorage::Instance();
    options.pixelsPerDot = scale;
    SurfaceMeasure measure(factory, scale, config.antialias);
    PrinterRendering out;
    out.label = ReadPrinterLabel(input, options, measure);
    const PrinterLabel& label = out.label;

    for (const LabelFormat& format : label.formats)
        out.surfaces.push_back(DrawFormat(label, format, config, factory, scale));
    return out;
}

ZplJobResult ProcessPrinterDialect(const uint8_t* bytes, uint32_t length,
                                   const orva::common::DriverSettings& settings,
                                   const SurfaceFactory& factory, ZplTimings* timings,
                                   std::vector<uint8_t>* pixels) {
    ZplJobResult result;
    ZplTimings local;
    // Timings are optional; without a destination they go to a local that is dropped.
    ZplTimings& t = timings ? *timings : local;
    const ZplCanvasConfig config = CanvasConfigOf(settings);

    const auto t1 = Clock::now();
    // A null pointer reads as empty input, whatever the length.
    const std::string_view input(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    PrinterRendering rendering = RenderPrinterLabel(input, config, factory);
    result.skippedFields = std::move(rendering.label.skippedFields);
    // Input with no command is not recognized and gets no job, though the skipped fields are still
    // returned.
    if (rendering.label.commandCount == 0)
        return result;
    result.recognized = true;
    // A label that drew nothing prints as the driver's dialect prints it: one
    // 8 x 8 blank.
    if (rendering.surfaces.empty()) {
        // If even the blank cannot be made, the result is recognized but not rendered.
        if (auto blank = factory(8, 8))
            rendering.surfaces.push_back(std::move(blank));
        else
            return result;
    }
    t.drawMs = Ms(t1, Clock::now());
    for (size_t n = 0; n < rendering.surfaces.size(); ++n) {
        const raster::PixelView view = rendering.surfaces[n]->Pixels();
        // Only 4-byte pixels are accepted; an unusable surface ends the job with the labels
        // already appended.
        if (view.width == 0 || view.height == 0 || !view.data || view.bytesPerPixel != 4)
            return result;
        // Only the first label sets the size and the pixel copy, which takes bytesPerRow times
        // height bytes and so keeps any row padding.
        if (n == 0) {
            result.width = view.width;
            result.height = view.height;
            result.rendered = true;
            if (pixels)
                pixels->assign(view.data,
                               view.data + static_cast<size_t>(view.bytesPerRow) * view.height);
        }
        try {
            const auto t2 = Clock::now();
            orva::CErrorDiffusionHalftoning halftoner(3, 0, true);
            std::vector<std::vector<uint8_t>> lines =
                halftoner.HalftoneImage(view.data, view.width, view.height, view.bytesPerRow);
            const auto t3 = Clock::now();
            // Halftone and build times add up over the labels, while drawMs is set once for all
            // the drawing.
            t.halftoneMs += Ms(t2, t3);
            if (lines.empty())
                return result;
            // Each label becomes a job of its own, appended after those before it.
            const orva::Bytes job = orva::BuildOneLabelJob(std::move(lines));
            result.job.insert(result.job.end(), job.begin(), job.end());
            t.buildMs += Ms(t3, Clock::now());
        } catch (const std::exception&) {
            // A label that cannot be halftoned or packed leaves the job as it was:
            // the labels before it.
            return result;
        }
    }
    return result;
}

} // namespace TmZpl::printer
