// The printer dialect: a label read as a ZPL printer reads it. The commands
// come from the same tokenizer as the driver's dialect; this interpreter turns
// them into a list of shapes in printer dots, which printer_render.h draws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/raster/raster_surface.h"
#include "zpl/storage.h"
#include "zpl/tokenizer.h"

namespace TmZpl::printer {

// A face at a size, in dots: the em size and the horizontal scale.
struct TextFont {
    std::string family;
    bool bold = false;
    float emDots = 10;
    float scaleX = 1;
    bool operator==(const TextFont&) const = default;
};

// What the interpreter needs to know of text before anything is drawn: how
// wide it is and where its baseline lies. The converter measures with the
// raster backend that draws it; tests use a fixed-pitch stand-in.
class ITextMeasure {
  public:
    virtual ~ITextMeasure() = default;
    virtual float AdvanceDots(const TextFont& font, std::string_view utf8) = 0;
    // Ascent and descent in dots.
    virtual raster::FontMetrics MetricsDots(const TextFont& font) = 0;
};

enum class Ink : uint8_t { Black, White, Reverse };

// One shape of the label. Geometry is in the shape's own frame, in dots; `place`
// maps that frame onto the label (rotation and origin).
struct Shape {
    enum class Kind : uint8_t { Rects, RoundBox, Ellipse, Polygon, Text };
    Kind kind = Kind::Rects;
    Ink ink = Ink::Black;
    raster::Matrix place;
    // The shape's box in its own frame: what it may cover (for the label size).
    float left = 0, top = 0, right = 0, bottom = 0;
    // Rects: l, t, r, b per rectangle. Polygon: x, y per point.
    std::vector<float> coords;
    // RoundBox and Ellipse: the outline's width (0 fills), RoundBox its corner radius.
    float stroke = 0, radius = 0;
    // Text: the UTF-8 text drawn with its pen at (penX, penY) on the baseline.
    std::string text;
    TextFont font;
    float penX = 0, penY = 0;
};

// One printed label: a format (^XA to ^XZ) that drew something, its shapes
// and the label settings in force at its end.
struct LabelFormat {
    size_t firstShape = 0, endShape = 0; // [first, end) of PrinterLabel::shapes
    std::optional<int32_t> printWidth;   // ^PW, dots
    std::optional<int32_t> labelLength;  // ^LL, dots
    bool inverted = false;               // ^PO I: the label is turned half round
};

struct PrinterLabel {
    std::vector<Shape> shapes;
    // Each format that drew something is a label of its own, as a printer
    // prints it.
    std::vector<LabelFormat> formats;
    // The label settings in force at the end of the input.
    std::optional<int32_t> printWidth;
    std::optional<int32_t> labelLength;
    bool inverted = false;
    uint32_t commandCount = 0;
    // Fields that were read but not drawn, one line each, with the reason.
    std::vector<std::string> skippedFields;
};

struct PrinterOptions {
    int32_t dpi = 203; // the printer the label was written for
    // The printer's memory, where ~DG/~DY graphics and ^DF formats are kept
    // for ^XG, ^IM and ^XF; without one they are kept for this input only.
    IStorage* storage = nullptr;
    // The pixels a dot takes where the label is drawn (0: not known). Barcode
    // modules are then made whole pixels, so that one-dot modules at a scale
    // below one neither come nor go with where their edges fall.
    float pixelsPerDot = 0;
};

// Reads the label. Bytes before the first ^XA (a driver's wrapper) are
// skipped. Never throws for bad input; a field it cannot draw is listed in
// skippedFields.
PrinterLabel ReadPrinterLabel(std::string_view input, const PrinterOptions& options,
                              ITextMeasure& measure);

// The tokens of a label in the order the printer dialect reads them: from the
// first ^XA on, and past bytes between formats that are no command.
void WalkPrinterTokens(std::string_view input, const std::function<void(const ZplToken&)>& each);

// The fonts: font 0 and the bitmap fonts A to H mapped to the faces we draw
// them with (see docs/zpl-printer-dialect.md).
struct FontCell {
    int32_t height, width, gap; // dots at magnification 1
};
// The bitmap font's cell, or nullptr for a letter without one (font 0 and
// unknown letters are drawn with the scalable face).
const FontCell* BitmapFontCell(char letter);
inline constexpr const char* kScalableFamily = "DejaVu Sans Condensed";
inline constexpr const char* kBitmapFamily = "DejaVu Sans Mono";
// How much narrower than our condensed face the printers' scalable font is at
// its own width, which is also the width equal to its height; another width
// narrows or widens it in proportion.
inline constexpr float kScalableWidth = 0.775f;
// Where the scalable font's baseline lies in its line, as a share of the height.
inline constexpr float kScalableBaseline = 0.74f;

} // namespace TmZpl::printer
