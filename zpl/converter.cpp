#include "zpl/converter.h"

#include <chrono>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "common/exception.h"
#include "common/trace.h"
#include "opl/opl.h"
#include "zpl/commands.h"
#include "zpl/halftone.h"
#include "zpl/printer/printer_render.h"
#include "zpl/tokenizer.h"

namespace TmZpl {

namespace {
constexpr int kComponent = 217;
constexpr const char* kFunction = "CZplGen::ProcessData";

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The nearest quarter turn, in unsigned 32-bit arithmetic.
uint32_t QuarterTurn(uint32_t degrees) { return (degrees + 45u) / 90u * 90u % 360u; }
} // namespace

ZplCanvasConfig CanvasConfigOf(const orva::common::DriverSettings& settings) {
    ZplCanvasConfig config;
    config.resolution = settings.Resolution.value_or(200);
    config.rotation = QuarterTurn(settings.Rotation.value_or(0));
    config.antialias = settings.AntiAlias.value_or(false);
    config.offsetX = static_cast<float>(settings.OffsetX.value_or(0));
    config.offsetY = static_cast<float>(settings.OffsetY.value_or(0));
    config.mediaWidth = settings.MediaWidth.value_or(0);
    config.mediaLength = settings.MediaLength.value_or(0);
    return config;
}

ZplJobResult CZplGen::ProcessData(const uint8_t* bytes, uint32_t length,
                                  const orva::common::DriverSettings& settings,
                                  ZplTimings* timings) {
    return ProcessData(bytes, length, settings, raster::CreateRasterSurface, timings);
}

ZplJobResult CZplGen::ProcessData(const uint8_t* bytes, uint32_t length,
                                  const orva::common::DriverSettings& settings,
                                  const SurfaceFactory& factory, ZplTimings* timings,
                                  std::vector<uint8_t>* pixels) {
    if (settings.ZplDialect.value_or(0) == 1)
        return printer::ProcessPrinterDialect(bytes, length, settings, factory, timings, pixels);
    ZplJobResult result;
    ZplTimings local;
    ZplTimings& t = timings ? *timings : local;

    const ZplCanvasConfig config = CanvasConfigOf(settings);
    auto canvas = std::make_unique<ZplCanvas>(config, factory);
    ZplContext context(*canvas);
    orva::common::OrvaDebugPrint(
        "[%d:%s,%04d] ZPL: Using converter with rot=%d, res=%d, AA=%d, offX=%i, offY=%i",
        kComponent, kFunction, 24, static_cast<int>(config.rotation),
        static_cast<int>(config.resolution), config.antialias ? 1 : 0,
        settings.OffsetX.value_or(0), settings.OffsetY.value_or(0));

    // Render. Each pass reads the commands afresh from the input, each token
    // becoming its command as it is read and going once applied: the same
    // commands in the same order every time, and no list of a large label's
    // commands has to be kept between the passes.
    const std::string_view input(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    uint32_t commandCount = 0;
    auto applyAll = [&] {
        uint32_t count = 0;
        ZplTokenizer tokenizer(SkipFileMark(input));
        while (tokenizer.next()) {
            MakeZplCommand(tokenizer.current())->apply(context);
            ++count;
        }
        commandCount = count;
    };
    const auto t1 = Clock::now();

    // Both passes start from the same format state and the same canvas font:
    // a pass that began where the measuring pass ended would draw another
    // label than the one that was measured.
    const ZplFormatState format = context.FormatState();
    const ZplCanvas::State canvasState = canvas->SaveState();
    SessionStorage& storage = SessionStorage::Instance();
    storage.PushState();
    canvas->SetMeasuring(true);
    applyAll();
    storage.PopState();
    const auto t2 = Clock::now();
    t.measureMs = Ms(t1, t2);

    context.RestoreFormat(format);
    context.skippedFields.clear();
    canvas->RestoreState(canvasState);
    canvas->SetMeasuring(false);
    const uint32_t measuredX = canvas->extentX(), measuredY = canvas->extentY();
    auto tooLarge = [](uint64_t w, uint64_t h) {
        return orva::common::Exception(fmt::format("label of {}x{} pixels exceeds {} x {}", w, h,
                                                   ZplCanvas::kMaxWidth, ZplCanvas::kMaxHeight));
    };
    // A label that drew nothing keeps the first 8 x 8 surface. One too large
    // for any surface is refused rather than printed as that small blank.
    if (measuredX > ZplCanvas::kMaxWidth || measuredY > ZplCanvas::kMaxHeight)
        throw tooLarge(measuredX, measuredY);
    if (ZplCanvas::SizeAllowed(measuredX, measuredY)) {
        const ZplCanvas::SurfaceSize size = ZplCanvas::SurfaceSizeFor(
            measuredX, measuredY, config.offsetX, config.offsetY, config.rotation);
        if (!size.allowed)
            throw tooLarge(size.width, size.height); // what the offsets would ask for
        // A size the canvas takes, but the backend could not make the surface
        // (out of memory): report it rather than print the 8 x 8 blank as if it
        // were the label.
        if (!canvas->CreateSurface(measuredX, measuredY, config.offsetX, config.offsetY,
                                   config.rotation))
            throw orva::common::Exception(orva::common::FormatPrintf(
                "Cannot create a label surface of %ux%u pixels", measuredX, measuredY));
    }
    applyAll();
    storage.Persist();
    result.skippedFields = std::move(context.skippedFields);
    const raster::PixelView view = canvas->Pixels();
    const auto t3 = Clock::now();
    t.drawMs = Ms(t2, t3);

    orva::common::OrvaDebugPrint("[%d:%s,%04d] ZPL: %d tokens / %d commands processed", kComponent,
                                 kFunction, 27, static_cast<int>(commandCount),
                                 static_cast<int>(commandCount));
    if (commandCount == 0)
        return result;
    result.recognized = true;
    orva::common::OrvaDebugPrint("[%d:%s,%04d] Rendered %dx%d image", kComponent, kFunction, 34,
                                 static_cast<int>(view.width), static_cast<int>(view.height));
    if (view.width == 0 && view.height == 0)
        return result;
    result.width = view.width;
    result.height = view.height;
    const uint64_t totalBytes = static_cast<uint64_t>(view.bytesPerRow) * view.height;
    const uint32_t pixelsPerRow = view.bytesPerPixel ? view.bytesPerRow / view.bytesPerPixel : 0;
    if (!view.data || totalBytes == 0 || view.width == 0 || view.height == 0 || pixelsPerRow == 0 ||
        view.bytesPerPixel != 4)
        return result;
    result.rendered = true;
    if (pixels)
        pixels->assign(view.data, view.data + totalBytes);
    (void)orva::common::TraceDumpZplBitmap(); // never on: no image file is written

    try {
        orva::CErrorDiffusionHalftoning halftoner(3, 0, true);
        std::vector<std::vector<uint8_t>> lines =
            halftoner.HalftoneImage(view.data, view.width, view.height, view.bytesPerRow);
        const auto t4 = Clock::now();
        t.halftoneMs = Ms(t3, t4);
        orva::common::OrvaDebugPrint("[%d:%s,%04d] Halftoned image with %llu lines", kComponent,
                                     kFunction, 61, static_cast<unsigned long long>(lines.size()));
        if (lines.empty())
            return result;
        result.job = orva::BuildOneLabelJob(std::move(lines));
        t.buildMs = Ms(t4, Clock::now());
        (void)orva::common::TraceDumpZplBitmap();
    } catch (const std::exception&) {
        // A label that cannot be halftoned or packed leaves an empty job.
    }
    return result;
}

} // namespace TmZpl
