// Windows bitmap files for tests, written field by field so that a test can
// spoil any one of them.
#pragma once

#include <cstdint>
#include <vector>

#include "opl/opl.h"

namespace orva::test {

// Offsets of the header fields a test changes.
namespace bmp {
inline constexpr size_t kFileSize = 2, kDataOffset = 10, kHeaderSize = 14, kWidth = 18,
                        kHeight = 22, kPlanes = 26, kBits = 28, kCompression = 30, kRawSize = 34,
                        kColorsUsed = 46;
}

inline void PutLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An uncompressed bitmap. `rows` are the stored rows without their padding
// (each bits x width / 8 bytes, rounded up); the padding is filled with `pad`.
// One-bit bitmaps get the two palette entries (blue, green, red, reserved).
inline Bytes MakeBitmap(uint32_t width, int32_t height, uint16_t bits,
                        const std::vector<Bytes>& rows,
                        std::vector<uint8_t> palette = {0, 0, 0, 0, 255, 255, 255, 0},
                        uint8_t pad = 0) {
    const uint32_t stride = (bits * width + 31) / 32 * 4;
    if (bits != 1)
        palette.clear();
    const uint32_t offset = 54 + static_cast<uint32_t>(palette.size());
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    WriteLe32(b.data() + bmp::kDataOffset, offset);
    WriteLe32(b.data() + bmp::kHeaderSize, 40);
    WriteLe32(b.data() + bmp::kWidth, width);
    WriteLe32(b.data() + bmp::kHeight, static_cast<uint32_t>(height));
    PutLe16(b, bmp::kPlanes, 1);
    PutLe16(b, bmp::kBits, bits);
    WriteLe32(b.data() + bmp::kRawSize, stride * static_cast<uint32_t>(rows.size()));
    WriteLe32(b.data() + bmp::kColorsUsed, bits == 1 ? 2 : 0);
    std::copy(palette.begin(), palette.end(), b.begin() + 54);
    for (const Bytes& row : rows) {
        Bytes padded(stride, pad);
        std::copy(row.begin(), row.end(), padded.begin());
        b.insert(b.end(), padded.begin(), padded.end());
    }
    WriteLe32(b.data() + bmp::kFileSize, static_cast<uint32_t>(b.size()));
    return b;
}

// A bitmap of `bits` 24 or 32 whose pixels are all (blue, green, red[, x]).
inline Bytes SolidBitmap(uint32_t width, uint32_t height, uint16_t bits,
                         std::vector<uint8_t> pixel) {
    Bytes row;
    for (uint32_t x = 0; x < width; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    return MakeBitmap(width, static_cast<int32_t>(height), bits, std::vector<Bytes>(height, row));
}

} // namespace orva::test
