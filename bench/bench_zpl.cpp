// Halftoning a whole label: a 1200 x 1800 dot, 32-bit picture as a ^GF graphic or
// an image field arrives, mostly white paper with lines of black text, a barcode
// and a grey logo with a gradient. Target: under 8 ms a label.
// Run: build/host/bench/tm7xx-bench --benchmark_filter=Halftone
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zpl/halftone.h"

namespace {
constexpr uint32_t kWidth = 1200, kHeight = 1800;

std::vector<uint8_t> LabelPicture() {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4, 255);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, auto colour) {
        for (uint32_t y = y0; y < y1 && y < kHeight; ++y)
            for (uint32_t x = x0; x < x1 && x < kWidth; ++x) {
                uint8_t* p = &pixels[(size_t{y} * kWidth + x) * 4];
                const uint8_t c = colour(x, y);
                p[0] = p[1] = p[2] = c;
            }
    };
    auto black = [](uint32_t, uint32_t) { return uint8_t{0}; };
    // Lines of text: glyph-sized blocks with gaps between letters and words.
    for (uint32_t line = 0; line < 14; ++line) {
        const uint32_t top = 80 + line * 60;
        for (uint32_t x = 60, n = 0; x + 24 < 1140; x += 28, ++n)
            if (n % 7 != 6) // a word gap every seventh letter
                fill(x, top + (n % 3) * 4, x + 20 + n % 5, top + 36, black);
    }
    // A barcode: bars of one to four modules.
    for (uint32_t x = 100, n = 0; x < 1100; ++n) {
        const uint32_t bar = 4 * (1 + n % 4), gap = 4 * (1 + (n * 7) % 3);
        fill(x, 1000, x + bar, 1300, black);
        x += bar + gap;
    }
    // A logo: a grey gradient, a flat mid grey and some colour.
    fill(100, 1400, 700, 1750,
         [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(40 + (x * 3 + y) % 180); });
    fill(750, 1400, 1100, 1750, [](uint32_t, uint32_t) { return uint8_t{150}; });
    return pixels;
}
} // namespace

static void BM_HalftoneLabel1200x1800(benchmark::State& state) {
    const std::vector<uint8_t> pixels = LabelPicture();
    for (auto _ : state) {
        orva::CErrorDiffusionHalftoning filter(3, 0, true);
        auto lines = filter.HalftoneImage(pixels.data(), kWidth, kHeight, kWidth * 4);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_HalftoneLabel1200x1800)->Unit(benchmark::kMillisecond);
