#include "zpl/halftone.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orva {

namespace {

// One weighted channel: value x weight / 2^shift, with the weights in fixed point
// exactly as the driver has them (0.299, 0.587 and 0.114).
constexpr int32_t Term(uint8_t c, uint64_t weight, int shift) {
    return static_cast<int32_t>((c * weight) >> shift);
}
constexpr uint64_t kWeight0 = 82188494193, kWeight1 = 161353331409, kWeight2 = 15668040699;

// Each channel is floored on its own, so the sum splits into three tables: a row
// then costs three loads a pixel instead of three 64-bit multiplies.
struct GreyTables {
    std::array<int32_t, 256> t0{}, t1{}, t2{};
    constexpr GreyTables() {
        for (int c = 0; c < 256; ++c) {
            t0[c] = Term(static_cast<uint8_t>(c), kWeight0, 38);
            t1[c] = Term(static_cast<uint8_t>(c), kWeight1, 38);
            t2[c] = Term(static_cast<uint8_t>(c), kWeight2, 37);
        }
    }
};
constexpr GreyTables kGrey;

// Pixel formats 1 and 3 have four bytes a pixel, format 2 three. Any other has
// none: its rows hold no pixels.
size_t BytesPerPixel(int32_t pixelFormat) {
    switch (pixelFormat) {
    case 1:
    case 3:
        return 4;
    case 2:
        return 3;
    default:
        return 0;
    }
}

int32_t Clamp255(int32_t v) {
    return std::clamp(v, 0, 255);
}

// Pure black and pure white neither take nor pass on a neighbour's error.
bool Saturated(int32_t v) {
    return v == 0 || v == 255;
}

// What TakeRow found of eight pixels (one chunk of the line): all paper, all
// solid black, or not looked at as a whole.
enum Chunk : uint8_t { kPaperChunk, kBlackChunk, kMixedChunk };

// Grey, plus the error the row above left for each pixel. One copy per layout,
// so that the pixel step is a constant. Chunks of eight pixels it finds all
// paper or all black are marked in `chunks`; the others are left as they are.
template <size_t Step, size_t Colour>
void TakeRow(const uint8_t* row, size_t count, const int32_t* error, int32_t* work,
             uint8_t* chunks) {
    auto take = [&](size_t from, size_t to) {
        const uint8_t* p = row + from * Step + Colour;
        for (size_t i = from; i < to; ++i, p += Step) {
            const uint8_t c0 = p[0], c1 = p[1], c2 = p[2];
            const int32_t g = (c0 & c1 & c2) == 255
                                  ? 255
                                  : kGrey.t0[c0] + kGrey.t1[c1] + kGrey.t2[c2]; // black sums to 0
            work[i] = Saturated(g) ? g : Clamp255(g + error[i]);
        }
    };
    size_t i = 0;
    if constexpr (Step == 4) {
        // Eight pixels (32 bytes) of paper or of solid black at a time: they take
        // no error, so they need neither the tables nor the error row. Of such a
        // chunk Diffuse reads only the first pixel's value (what the pixel
        // before it passes on its error to).
        constexpr uint64_t other = Colour == 1 ? 0x000000FF000000FFull : 0xFF000000FF000000ull;
        for (; i + 8 <= count; i += 8) {
            uint64_t w[4];
            std::memcpy(w, row + i * 4, sizeof w);
            if (((w[0] & w[1] & w[2] & w[3]) | other) == ~0ull) {
                work[i] = 255;
                chunks[i / 8] = kPaperChunk;
            } else if (((w[0] | w[1] | w[2] | w[3]) & ~other) == 0) {
                work[i] = 0;
                chunks[i / 8] = kBlackChunk;
            } else {
                take(i, i + 8);
            }
        }
    }
    take(i, count);
}

// Every pixel of a row white (its three colour bytes 255). A word at a time
// where a pixel is four bytes, the byte that is no colour masked off.
template <size_t Step, size_t Colour> bool AllWhite(const uint8_t* row, size_t count) {
    const size_t bytes = count * Step;
    for (size_t i = 0; i < bytes;) {
        const size_t end = std::min(bytes, i + 256);
        if constexpr (Step == 4) {
            constexpr uint32_t other = Colour == 1 ? 0x000000FFu : 0xFF000000u; // little-endian
            uint32_t all = ~0u;
            for (; i < end; i += 4) {
                uint32_t w;
                std::memcpy(&w, row + i, 4);
                all &= w | other;
            }
            if (all != ~0u)
                return false;
        } else {
            uint8_t all = 0xFF;
            for (; i < end; ++i)
                all &= row[i];
            if (all != 0xFF)
                return false;
        }
    }
    return true;
}

// All of eight pixels pure black or white (for 0..255, v - 1 wraps to the top).
bool EightSaturated(const int32_t* work) {
    bool all = true;
    for (size_t k = 0; k < 8; ++k)
        all &= static_cast<uint32_t>(work[k] - 1) >= 254u;
    return all;
}

// Thresholds a row left to right. Each pixel's error goes 7/16 to the right (on
// this row) and 3/16, 5/16, 1/16 down-left, down and down-right (for the next
// row). The cells for the next row are summed in registers and stored once, which
// also clears what this row took from them.
void Diffuse(const int32_t* work, const uint8_t* chunks, int32_t* error, size_t n, bool dotWhenDark,
             uint8_t* line) {
    int32_t below = 0;     // error[i] so far
    int32_t belowLeft = 0; // error[i - 1] so far
    int32_t v = work[0];   // pixel i with the share its left neighbour gave it
    size_t i = 0;
    for (uint8_t* out = line; i < n; ++out) {
        // Labels are mostly paper and solid black. Eight such pixels in a row
        // have no error, so they only hand on what is owed to the two cells
        // below the first of them and clear the rest.
        const uint8_t chunk = chunks[i / 8];
        if (n - i >= 8 && (chunk != kMixedChunk || EightSaturated(work + i))) {
            uint8_t bits = 0;
            if (chunk != kMixedChunk) {
                bits = ((chunk == kBlackChunk) == dotWhenDark) ? 0xFF : 0x00;
            } else {
                for (size_t k = 0; k < 8; ++k)
                    bits = static_cast<uint8_t>(bits << 1 | ((work[i + k] == 0) == dotWhenDark));
            }
            *out = bits;
            if (i > 0)
                error[i - 1] = belowLeft;
            error[i] = below;
            std::fill(error + i + 1, error + i + 7, 0);
            belowLeft = below = 0;
            i += 8;
            if (i == n)
                error[n - 1] = 0;
            else
                v = work[i];
            continue;
        }
        const size_t end = std::min(i + 8, n);
        const size_t used = end - i;
        uint8_t bits = 0;
        for (; i < end; ++i) {
            const bool dark = v < 128;
            bits = static_cast<uint8_t>(bits << 1 | (dark == dotWhenDark));
            const int32_t e = dark ? v : v - 255;
            if (i > 0)
                error[i - 1] = belowLeft + e * 3 / 16;
            below += e * 5 / 16;
            if (i + 1 < n) {
                belowLeft = below;
                below = e / 16;
                const int32_t next = work[i + 1];
                v = Saturated(next) ? next : Clamp255(next + e * 7 / 16);
            } else {
                error[i] = below;
            }
        }
        *out = static_cast<uint8_t>(bits << (8 - used));
    }
}

} // namespace

CErrorDiffusionHalftoning::CErrorDiffusionHalftoning(int32_t pixelFormat, int32_t outputFormat,
                                                     bool invert)
    : CHalftoneFilter(pixelFormat, outputFormat), invert_(invert) {
    if (outputFormat != 0)
        throw HalftoneException(outputFormat);
}

int32_t CErrorDiffusionHalftoning::Grey(uint8_t c0, uint8_t c1, uint8_t c2) {
    // The weights add up to a little under one, so white needs saying outright.
    if (c0 == 255 && c1 == 255 && c2 == 255)
        return 255;
    if (c0 == 0 && c1 == 0 && c2 == 0)
        return 0;
    return Term(c0, kWeight0, 38) + Term(c1, kWeight1, 38) + Term(c2, kWeight2, 37);
}

std::vector<uint8_t> CErrorDiffusionHalftoning::HalftoneRow(const uint8_t* row, size_t bytes) {
    const size_t bytesPerPixel = BytesPerPixel(pixelFormat);
    if (bytesPerPixel == 0)
        return {};
    // The first row fixes the width; the error carried down needs one cell a pixel.
    // A first row with no pixel in it fixes nothing, as there is nothing to carry.
    if (pixels_ == 0) {
        pixels_ = static_cast<uint32_t>(bytes / bytesPerPixel);
        error_.assign(pixels_, 0);
        work_.assign(pixels_, 0);
        chunks_.assign((pixels_ + 7) / 8, kMixedChunk);
    }
    const size_t n = pixels_;
    std::vector<uint8_t> line((n + 7) / 8, 0);
    if (n == 0)
        return line;

    // A later row may be shorter than the first. We read only what it holds and
    // let the rest of the line be white, which takes no error and passes none on.
    const size_t have = row ? std::min(n, bytes / bytesPerPixel) : 0;
    // A row of paper: white pixels neither take the error owed from above nor
    // pass any on, so the line is all paper and nothing is owed to the next
    // row. Most rows of a label are such rows.
    bool white = true;
    if (have > 0) {
        switch (pixelFormat) {
        case 1:
            white = AllWhite<4, 1>(row, have);
            break;
        case 2:
            white = AllWhite<3, 0>(row, have);
            break;
        default:
            white = AllWhite<4, 0>(row, have);
            break;
        }
    }
    if (white) {
        std::fill(line.begin(), line.end(), invert_ ? 0x00 : 0xFF);
        if (n % 8 != 0)
            line.back() = static_cast<uint8_t>(line.back() & (0xFF << (8 - n % 8)));
        std::fill(error_.begin(), error_.end(), 0);
        return line;
    }
    int32_t* const work = work_.data();
    uint8_t* const chunks = chunks_.data();
    std::fill(chunks_.begin(), chunks_.end(), kMixedChunk);
    if (have > 0) {
        switch (pixelFormat) { // colour bytes at 1..3, 0..2 and 0..2
        case 1:
            TakeRow<4, 1>(row, have, error_.data(), work, chunks);
            break;
        case 2:
            TakeRow<3, 0>(row, have, error_.data(), work, chunks);
            break;
        default:
            TakeRow<4, 0>(row, have, error_.data(), work, chunks);
            break;
        }
    }
    std::fill(work + have, work + n, 255);
    Diffuse(work, chunks, error_.data(), n, invert_, line.data());
    return line;
}

std::vector<std::vector<uint8_t>>
CErrorDiffusionHalftoning::HalftoneRows(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<std::vector<uint8_t>> lines;
    lines.reserve(rows.size());
    for (const std::vector<uint8_t>& row : rows)
        lines.push_back(HalftoneRow(row.data(), row.size()));
    return lines;
}

std::vector<std::vector<uint8_t>> CErrorDiffusionHalftoning::HalftoneImage(const uint8_t* pixels,
                                                                           uint32_t width,
                                                                           uint32_t rows,
                                                                           ptrdiff_t stride) {
    const size_t rowBytes = static_cast<size_t>(width) * BytesPerPixel(pixelFormat);
    if (rowBytes == 0 || pixels == nullptr) // no pixels, or no image to take them from
        return {};
    // A negative stride walks a bottom-up bitmap from its top row.
    std::vector<std::vector<uint8_t>> lines;
    lines.reserve(rows);
    for (uint32_t k = 0; k < rows; ++k)
        lines.push_back(HalftoneRow(pixels + static_cast<ptrdiff_t>(k) * stride, rowBytes));
    return lines;
}

} // namespace orva
