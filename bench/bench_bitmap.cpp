// Reading a label-sized bitmap into a printer job: 4 x 6 in at 300 dpi.
#include <benchmark/benchmark.h>

#include "print/bitmap.h"
#include "tests/support/bitmap_files.h"

namespace {
constexpr uint32_t kWidth = 1200, kHeight = 1800;

orva::Bytes Label(uint16_t bits) {
    // For 1 bit this truncates to 0, which is why the 1-bit branch below never uses it; 24 gives 3
    // and 32 gives 4.
    const uint32_t bytesPerPixel = bits / 8;
    std::vector<orva::Bytes> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        orva::Bytes& row = rows[y];
        if (bits == 1) {
            // 1-bit rows pack eight pixels a byte: 1200 / 8 = 150 bytes. Each byte is (x + y) * 37
            // cut to eight bits, so neighbouring rows differ.
            row.resize(kWidth / 8);
            for (uint32_t x = 0; x < row.size(); ++x)
                row[x] = static_cast<uint8_t>((x + y) * 37);
        } else {
            // A 24-bit row holds 1200 * 3 = 3600 bytes. Every channel of a pixel gets the same
            // value: a left-to-right ramp x * 255 / 1200, shifted by the row number.
            row.resize(kWidth * bytesPerPixel);
            for (uint32_t x = 0; x < kWidth; ++x)
                for (uint32_t c = 0; c < bytesPerPixel; ++c)
                    row[x * bytesPerPixel + c] = static_cast<uint8_t>((x * 255 / kWidth + y) & 0xFF);
        }
    }
    // The negative height marks the rows as stored top to bottom, as in the BMP format.
    return orva::test::MakeBitmap(kWidth, -static_cast<int32_t>(kHeight), bits, rows);
}

void ReadLabel(benchmark::State& state, uint16_t bits) {
    // The file is built once, outside the timed loop, so only ReadBitmap is measured.
    const orva::Bytes file = Label(bits);
    for (auto _ : state) {
        orva::Bytes job = orva::ReadBitmap(file.data(), file.size());
        benchmark::DoNotOptimize(job.data());
    }
    // Throughput counts the whole file, headers included, once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
} // namespace

static void BM_ReadBitmap1Bit1200x1800(benchmark::State& state) { ReadLabel(state, 1); }
BENCHMARK(BM_ReadBitmap1Bit1200x1800)->Unit(benchmark::kMillisecond);
static void BM_ReadBitmap24Bit1200x1800(benchmark::State& state) { ReadLabel(state, 24); }
BENCHMARK(BM_ReadBitmap24Bit1200x1800)->Unit(benchmark::kMillisecond);
static void BM_ReadBitmap32Bit1200x1800(benchmark::State& state) { ReadLabel(state, 32); }
BENCHMARK(BM_ReadBitmap32Bit1200x1800)->Unit(benchmark::kMillisecond);
