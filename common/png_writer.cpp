/*
 * Encodes a one-bit raster as a complete PNG in memory and can save it to a file. EncodeOneBitPng
 * inverts and filters the rows and wraps them in an uncompressed zlib stream. It then frames the
 * signature, IHDR, IDAT and IEND chunks, each with its CRC. WriteOneBitPng only writes those bytes
 * out.
 */
#include "common/png_writer.h"

#include <array>
#include <fstream>

namespace orva::common {

namespace {
// Builds the reflected CRC-32 lookup table that PNG chunks use; each entry is its index run
// through eight shift-and-xor steps.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

uint32_t Crc(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFFu) {
    // Built once, on the first call.
    static const auto table = MakeCrcTable();
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void PutBe32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Chunk(Bytes& out, const char type[4], const Bytes& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    // The chunk CRC covers the type and the data but not the length, so the span starts after the
    // length is written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}
} // namespace

Bytes EncodeOneBitPng(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t stride) {
    // Example: width 10 gives 2 bytes per row, and the last 6 bits are padding.
    const uint32_t rowBytes = (width + 7) / 8;
    // Filter byte 0 per row; PNG grey 0 is black, so printed (set) bits are inverted.
    Bytes raw;
    raw.reserve(static_cast<size_t>(height) * (rowBytes + 1));
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < rowBytes; ++x) {
            // Bytes past stride read as 0, which becomes 0xFF (white) after inversion, so a short
            // stride pads the right edge white.
            uint8_t b = x < stride ? rows[static_cast<size_t>(y) * stride + x] : 0;
            raw.push_back(static_cast<uint8_t>(~b));
        }
    }
    // zlib stream of stored blocks.
    Bytes z{0x78, 0x01};
    size_t pos = 0;
    // A do-while loop, so an empty raster still emits one final empty block. Each stored block
    // holds at most 65535 bytes; for example, 70000 bytes become 65535 plus a last block of 4465.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>((~n) >> 8));
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos),
                 raw.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 checksum of the uncompressed data, stored big-endian as the zlib trailer.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, (b << 16) | a);

    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0}); // bit depth 1, grey, deflate, filter 0, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

bool WriteOneBitPng(const std::filesystem::path& path, const uint8_t* rows, uint32_t width,
                    uint32_t height, uint32_t stride) {
    const Bytes png = EncodeOneBitPng(rows, width, height, stride);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // False if the open or the write failed; a stream that failed to open skips the write.
    return static_cast<bool>(out);
}

} // namespace orva::common
