// Reads the barcode of a drawn label with an independent decoder (zxing-cpp).
// A label is cut at its drawing's edge while a real one has margins, so the
// picture gets a quiet zone of white around it first.
#pragma once

#if defined(TM7XX_HAVE_ZXING)
#include <ZXing/ReadBarcode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orva::test {

// dark(x, y) tells whether a pixel of the width x height picture is black.
template <class Dark>
std::string DecodeWithQuietZone(uint32_t width, uint32_t height, Dark dark,
                                const ZXing::DecodeHints& hints) {
    const uint32_t margin = 60;
    const uint32_t w = width + 2 * margin, h = height + 2 * margin;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h, 255);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (dark(x, y))
                grey[static_cast<size_t>(y + margin) * w + x + margin] = 0;
    const ZXing::Result result = ZXing::ReadBarcode(
        {grey.data(), static_cast<int>(w), static_cast<int>(h), ZXing::ImageFormat::Lum}, hints);
    return result.isValid() ? result.text() : std::string("(no barcode found)");
}

} // namespace orva::test
#endif
