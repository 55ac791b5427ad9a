// Error-diffusion halftoning: rows of 24- or 32-bit colour pixels become packed
// one-bit lines (first pixel in the most significant bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/exception.h"

namespace orva {

class HalftoneException : public common::Exception {
public:
    explicit HalftoneException(int32_t outputFormat)
        : Exception(Printf, "Unsupported image format: %d", outputFormat) {}
};

// Pixel formats: 1 = 4 bytes, colour at 1..3; 2 = 3 bytes, colour at 0..2;
// 3 = 4 bytes, colour at 0..2. Output format 0 = packed one-bit lines.
class CHalftoneFilter {
public:
    CHalftoneFilter(int32_t pixelFormat, int32_t outputFormat)
        : pixelFormat(pixelFormat), outputFormat(outputFormat) {}
    virtual ~CHalftoneFilter() = default;

    virtual bool Ready() = 0;
    virtual std::vector<uint8_t> HalftoneRow(const uint8_t* row, size_t bytes) = 0;
    virtual std::vector<std::vector<uint8_t>> HalftoneRows(
        const std::vector<std::vector<uint8_t>>& rows) = 0;
    virtual std::vector<std::vector<uint8_t>> HalftoneImage(const uint8_t* pixels, uint32_t width,
                                                            uint32_t rows, ptrdiff_t stride) = 0;

    const int32_t pixelFormat;
    const int32_t outputFormat;
};

class CErrorDiffusionHalftoning final : public CHalftoneFilter {
public:
    // Throws HalftoneException for an output format other than 0.
    CErrorDiffusionHalftoning(int32_t pixelFormat, int32_t outputFormat, bool invert);

    bool Ready() override { return true; }
    std::vector<uint8_t> HalftoneRow(const uint8_t* row, size_t bytes) override;
    std::vector<std::vector<uint8_t>> HalftoneRows(
        const std::vector<std::vector<uint8_t>>& rows) override;
    std::vector<std::vector<uint8_t>> HalftoneImage(const uint8_t* pixels, uint32_t width,
                                                    uint32_t rows, ptrdiff_t stride) override;

    // The grey value of one pixel, in the exact integer arithmetic of the printers' driver.
    static int32_t Grey(uint8_t c0, uint8_t c1, uint8_t c2);

private:
    const bool invert_;
    uint32_t pixels_ = 0; // per row, fixed by the first row
    std::vector<int32_t> error_;
    std::vector<int32_t> work_;
    std::vector<uint8_t> chunks_; // per eight pixels of work_: what the row's bytes showed
};

} // namespace orva
