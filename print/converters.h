// The converters Send File tries after the OPL test, in this fixed order: ZPL,
// bitmap, command script. Each lives with its own engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opl/opl.h"
#include "settings/driver_settings.h"

namespace orva {

struct ZplConversion {
    Bytes stream;
    uint32_t width = 0;
    uint32_t height = 0;
    bool recognised = false;
    std::vector<std::string> skippedFields; // fields read but not drawn
};

// Renders ZPL into a one-label job with the driver settings as they are stored
// now (or the given ones).
ZplConversion ConvertZplForSend(const uint8_t* data, uint64_t length,
                                const common::DriverSettings* settings = nullptr);
// Converts a Windows bitmap into a one-label job; throws common::Exception when the
// data is not an accepted bitmap.
Bytes ConvertBitmapForSend(const uint8_t* data, uint64_t length);
// Parses a command script in strict mode; throws common::Exception when it is not one.
// Relative send_file names are taken from `folder` (the script's own folder;
// empty: the current folder).
void ParseScriptForSend(const uint8_t* data, uint64_t length, const std::wstring& folder = {});

} // namespace orva
