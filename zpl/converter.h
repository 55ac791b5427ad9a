// The entry point of the label engine: bytes that may be ZPL in, a one-label
// printer job out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/driver_settings.h"
#include "zpl/canvas.h"

namespace TmZpl {

struct ZplJobResult {
    std::vector<uint8_t> job; // the whole printer job; empty when none was built
    uint32_t width = 0;       // the rendered image, in pixels
    uint32_t height = 0;
    bool recognized = false;  // the bytes held at least one ZPL command
    bool rendered = false;    // a non-empty image was produced
    // Fields that were read but not drawn, one line each (tm7xx convert -v).
    std::vector<std::string> skippedFields;
};

// What one conversion cost, for the benchmark and for curious callers. Each
// pass reads the commands from the input as it goes: reading them is part of
// measuring and of drawing.
struct ZplTimings {
    double measureMs = 0, drawMs = 0, halftoneMs = 0, buildMs = 0;
};

// The surface a conversion draws on, as the settings ask for it: resolution,
// rotation (to the nearest quarter turn), antialiasing and offsets.
ZplCanvasConfig CanvasConfigOf(const orva::common::DriverSettings& settings);

class CZplGen {
public:
    // Tokenises, measures and draws the label, halftones it and wraps it into a
    // job. Uses the settings' Resolution, Rotation, AntiAlias and offsets.
    // Throws common::Exception when the label (measured, or with the offsets)
    // is larger than 3600 x 21600 pixels or its surface cannot be made, and
    // lets std::bad_alloc through.
    static ZplJobResult ProcessData(const uint8_t* bytes, uint32_t length,
                                    const orva::common::DriverSettings& settings,
                                    ZplTimings* timings = nullptr);

    // The same, drawing through the given surface factory (tests use it to look
    // at what was drawn).
    static ZplJobResult ProcessData(const uint8_t* bytes, uint32_t length,
                                    const orva::common::DriverSettings& settings,
                                    const SurfaceFactory& factory, ZplTimings* timings,
                                    std::vector<uint8_t>* pixels = nullptr);
};

} // namespace TmZpl
