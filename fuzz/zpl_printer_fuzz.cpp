// Any bytes through the printer dialect's interpreter: tokens, fields, text
// blocks, symbols and graphic fields, with a fixed-pitch stand-in for the
// fonts so that many inputs run a second. Nothing may crash, hang or grow
// without bound, and every shape must be one the renderer can draw.
#include <cmath>
#include <cstdlib>
#include <string>

#include "zpl/printer/printer_label.h"

namespace {
class FixedPitch final : public TmZpl::printer::ITextMeasure {
  public:
    float AdvanceDots(const TmZpl::printer::TextFont& font, std::string_view utf8) override {
        return 0.5f * font.emDots * font.scaleX * static_cast<float>(utf8.size());
    }
    TmZpl::raster::FontMetrics MetricsDots(const TmZpl::printer::TextFont& font) override {
        return {0.8f * font.emDots, 0.2f * font.emDots};
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10))
        return -1;
    // A copy of exactly the input, so a read past its end is caught.
    const std::string input(reinterpret_cast<const char*>(data), size);
    FixedPitch measure;
    const TmZpl::printer::PrinterLabel label =
        TmZpl::printer::ReadPrinterLabel(input, TmZpl::printer::PrinterOptions{}, measure);
    using Kind = TmZpl::printer::Shape::Kind;
    for (const TmZpl::printer::Shape& s : label.shapes) {
        if ((s.kind == Kind::Rects && s.coords.size() % 4 != 0) ||
            (s.kind == Kind::Polygon && s.coords.size() % 2 != 0))
            std::abort();
        for (const double v :
             {s.place.xx, s.place.yx, s.place.xy, s.place.yy, s.place.x0, s.place.y0})
            if (!std::isfinite(v))
                std::abort();
    }
    size_t previous = 0;
    for (const TmZpl::printer::LabelFormat& f : label.formats) {
        if (f.firstShape < previous)
            std::abort();
        if (f.endShape <= f.firstShape || f.endShape > label.shapes.size())
            std::abort();
        previous = f.endShape;
    }
    return 0;
}
