#include "print/bitmap.h"

#include <cstdint>

#include "common/exception.h"
#include "zpl/halftone.h"

namespace orva {

namespace {
// The file header (14 bytes) and the smallest info header we take (40 bytes).
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kMinimumHeaders = 54;

// The halftoner's pixel layouts: blue, green, red, and for 32 bits an unused byte.
constexpr int32_t kPixelsBgr = 2;
constexpr int32_t kPixelsBgrx = 3;

[[noreturn]] void BadPosition() {
    throw common::Exception("Invalid seek/read pos");
}

uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The printf "%d" of a header field as the messages show it.
int AsInt(uint32_t v) {
    return static_cast<int>(static_cast<int32_t>(v));
}

// Brightness of a palette entry (blue, green, red, reserved): its brightest channel.
uint8_t Brightness(const uint8_t* entry) {
    uint8_t b = entry[0];
    if (entry[1] > b)
        b = entry[1];
    if (entry[2] > b)
        b = entry[2];
    return b;
}

void AppendLe32(Bytes& out, uint32_t v) {
    uint8_t le[4];
    WriteLe32(le, v);
    out.insert(out.end(), le, le + 4);
}
} // namespace

Bytes ReadBitmap(const uint8_t* data, uint64_t length) {
    if (data == nullptr)
        throw common::Exception("Bad buffer");
    if (length < 2)
        BadPosition();
    if (data[0] != 'B' || data[1] != 'M')
        throw common::Exception("Incorrect bitmap magic");
    if (length < 6)
        BadPosition();
    if (ReadLe32(data + 2) != length)
        throw common::Exception("Incorrect file size");
    if (length < kFileHeaderSize)
        BadPosition();
    const uint32_t dataOffset = ReadLe32(data + 10);
    if (dataOffset < kFileHeaderSize || dataOffset > length)
        throw common::Exception(common::Exception::Printf, "Incorrect data offset %d",
                                AsInt(dataOffset));
    if (length < kMinimumHeaders)
        BadPosition();
    const uint32_t headerSize = ReadLe32(data + 14);
    const uint32_t width = ReadLe32(data + 18);
    const int32_t height = static_cast<int32_t>(ReadLe32(data + 22));
    const uint16_t planes = ReadLe16(data + 26);
    const uint16_t bits = ReadLe16(data + 28);
    const uint32_t compression = ReadLe32(data + 30);
    const uint32_t rawSize = ReadLe32(data + 34);
    const uint32_t colorsUsed = ReadLe32(data + 46);
    if (headerSize < 40)
        throw common::Exception(common::Exception::Printf, "Unsupported dib size %d",
                                AsInt(headerSize));
    if (planes != 1)
        throw common::Exception(common::Exception::Printf, "Unexpected planes count %d",
                                static_cast<int>(planes));
    if (bits != 1 && bits != 24 && bits != 32)
        throw common::Exception(common::Exception::Printf, "Unsupported bits count %d",
                                static_cast<int>(bits));
    if (compression != 0)
        throw common::Exception(common::Exception::Printf, "Unsupported compression %d",
                                AsInt(compression));
    // A 32-bit sum, as the field itself is 32 bits; the pixels are checked on their own below.
    if (rawSize != 0 && static_cast<uint32_t>(dataOffset + rawSize) > length)
        throw common::Exception(common::Exception::Printf, "Raw size too large %d", AsInt(rawSize));
    if ((bits == 1 && colorsUsed != 2) || (bits != 1 && colorsUsed != 0))
        throw common::Exception(common::Exception::Printf, "Unexpected colors count %d",
                                AsInt(colorsUsed));
    const uint64_t paletteAt = kFileHeaderSize + headerSize;
    if (paletteAt > length)
        BadPosition();

    // The absolute height without overflow for the most negative value.
    const uint32_t rows =
        height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
    // The row stride in 64 bits: the same value as the 32-bit formula for every
    // bitmap that can exist, and never a short one for a huge width, so a row is
    // never read past its stride.
    const uint64_t stride = ((static_cast<uint64_t>(bits) * width + 31) / 32) * 4;
    const uint64_t pixelBytes = stride * rows; // at most 2^35 x 2^32: no overflow
    if (pixelBytes > length - dataOffset)
        BadPosition();
    const uint8_t* pixels = data + dataOffset;

    if (bits == 1) {
        if (paletteAt + 8 > length)
            BadPosition();
        const bool invert = Brightness(data + paletteAt) < Brightness(data + paletteAt + 4);
        const uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(width) + 7) / 8);
        // Nothing to print: the job would be a raster block without a dot. It
        // goes as no job at all, as a 24- or 32-bit bitmap without pixels does.
        if (rowBytes == 0 || rows == 0)
            return {};
        // The raster header counts pixels in 32 bits.
        if (rowBytes > UINT32_MAX / 8)
            BadPosition();
        Bytes job;
        job.reserve(6 + 4 + 12 + static_cast<size_t>(rowBytes) * rows + 2 + 2);
        job.insert(job.end(), {0x1B, 0x73, 0x01, 0x00, 0x00, 0x00});
        job.insert(job.end(), {0x1B, 0x6E, 0x01, 0x00});
        job.insert(job.end(), {0x1B, 0x44, 0x01, 0x00});
        AppendLe32(job, rows);
        AppendLe32(job, 8 * rowBytes);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* row = pixels + static_cast<uint64_t>(r) * stride;
            if (invert)
                for (uint32_t i = 0; i < rowBytes; ++i)
                    job.push_back(static_cast<uint8_t>(~row[i]));
            else
                job.insert(job.end(), row, row + rowBytes);
        }
        job.insert(job.end(), {0x1B, 0x45, 0x1B, 0x51});
        return job;
    }

    // Dark pixels are printed dots.
    CErrorDiffusionHalftoning halftoner(bits == 24 ? kPixelsBgr : kPixelsBgrx, 0, true);
    std::vector<Bytes> lines =
        halftoner.HalftoneImage(pixels, width, rows, static_cast<ptrdiff_t>(stride));
    if (lines.empty())
        return {};
    return BuildOneLabelJob(std::move(lines));
}

} // namespace orva
