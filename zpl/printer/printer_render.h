// Draws a label read in the printer dialect on a raster surface, and the
// conversion of such a label into a printer job.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "settings/driver_settings.h"
#include "zpl/canvas.h"
#include "zpl/converter.h"
#include "zpl/printer/printer_label.h"

namespace TmZpl::printer {

// Measures text with a raster backend's fonts, at the scale the label is drawn.
class SurfaceMeasure final : public ITextMeasure {
  public:
    // pixelsPerDot: the label's dot scale.
    SurfaceMeasure(const SurfaceFactory& factory, float pixelsPerDot, bool antialias);
    float AdvanceDots(const TextFont& font, std::string_view utf8) override;
    raster::FontMetrics MetricsDots(const TextFont& font) override;

  private:
    void Use(const TextFont& font);
    std::unique_ptr<raster::IRasterSurface> surface_;
    float scale_;
    bool antialias_;
    std::optional<TextFont> current_;
};

struct PrinterRendering {
    // One surface for each label (format) that drew something.
    std::vector<std::unique_ptr<raster::IRasterSurface>> surfaces;
    PrinterLabel label;
};

// Reads and draws the labels at 300 pixels per inch, with the configuration's
// resolution, rotation and offsets. A label is ^PW x ^LL dots when given, else
// as large as what it draws. Throws common::Exception when one is larger than
// 3600 x 21600 pixels or its surface cannot be made.
PrinterRendering RenderPrinterLabel(std::string_view input, const ZplCanvasConfig& config,
                                    const SurfaceFactory& factory);

// CZplGen::ProcessData for the printer dialect: the job holds one label job
// after the other, one for each format that drew something; width and height
// are the first label's. pixels (when asked) are the first label's.
ZplJobResult ProcessPrinterDialect(const uint8_t* bytes, uint32_t length,
                                   const orva::common::DriverSettings& settings,
                                   const SurfaceFactory& factory, ZplTimings* timings,
                                   std::vector<uint8_t>* pixels);

} // namespace TmZpl::printer
