// Any bytes through the ^GF decoder: the first byte picks the format, the next ones the
// three counts (small, so that the hex and base64 paths are reached), the rest is the data.
// Nothing may crash, read outside the input or allocate beyond the image's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zpl/graphic_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7)
        return 0;
    static const char kFormats[] = {'A', 'B', 'C', 'A'};
    const char format = kFormats[data[0] & 3];
    // Counts up to 65535 bytes, and now and then a value far beyond any label.
    auto count = [&](size_t at) {
        const int32_t v = int32_t(data[at] | (data[at + 1] << 8));
        return (data[0] & 0x80) ? v * 1021 - 7 : v;
    };
    const int32_t binaryByteCount = count(1);
    const int32_t graphicFieldCount = count(3);
    const int32_t bytesPerRow = int32_t(data[5] | ((data[6] & 1) << 8));
    const std::string_view field(reinterpret_cast<const char*>(data) + 7, size - 7);

    TmZpl::GraphicImage image;
    std::string reason;
    if (TmZpl::DecodeGraphicField(format, binaryByteCount, graphicFieldCount, bytesPerRow, field,
                                  image, reason)) {
        if (image.bits.size() != size_t(image.rows) * size_t(image.bytesPerRow) ||
            image.rows > TmZpl::kGraphicMaxRows ||
            image.bytesPerRow > TmZpl::kGraphicMaxBytesPerRow || !reason.empty())
            std::abort();
    } else if (reason.empty() || !image.bits.empty()) {
        std::abort();
    }
    return 0;
}
