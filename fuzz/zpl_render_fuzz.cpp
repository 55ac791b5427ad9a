// Whole label conversions on the cairo backend, in both dialects: tokenizer,
// commands, the canvas geometry, barcodes and symbols, the raster backend,
// halftoning and the job. The settings (resolution, rotation, anti-aliasing,
// offsets, dialect) come from a hash of the input, so every seed stays plain
// ZPL and still meets every setting.
// Surfaces are capped at 2 megapixels, so that one input cannot take seconds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/exception.h"
#include "zpl/converter.h"
#include "zpl/storage.h"

namespace {
constexpr uint64_t kMostPixels = 2u << 20;

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The printer memory is mirrored to the registry store after each label:
    // keep that in a folder of this run's own.
    static char dir[] = "/tmp/tm7xx-zpl-render-fuzz-XXXXXX";
    if (mkdtemp(dir) != nullptr)
        setenv("TM7XX_REGISTRY_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10))
        return -1; // larger inputs only repeat what smaller ones reach
    const uint64_t h = Hash(data, size);
    static constexpr uint32_t kResolutions[] = {150, 200, 300, 600, 100, 203, 1200, 0};
    orva::common::DriverSettings settings;
    settings.Resolution = kResolutions[h & 7];
    settings.Rotation = static_cast<uint32_t>((h >> 3) & 3) * 90 + static_cast<uint32_t>((h >> 5) & 1) * 44;
    settings.AntiAlias = ((h >> 6) & 1) != 0;
    // Mostly small offsets, now and then one beyond any surface.
    const int32_t far = ((h >> 7) & 15) == 0 ? 60000 : 0;
    settings.OffsetX = static_cast<int32_t>((h >> 11) & 63) - 32 + far;
    settings.OffsetY = static_cast<int32_t>((h >> 17) & 63) - 32;
    // Half the inputs in the printer dialect.
    settings.ZplDialect = static_cast<uint32_t>((h >> 23) & 1);

    // Each input starts from an empty printer memory, so that a crash
    // reproduces from its input alone.
    TmZpl::SessionStorage::Instance().Clear();
    const TmZpl::SurfaceFactory capped = [](uint32_t w, uint32_t h) -> std::unique_ptr<TmZpl::raster::IRasterSurface> {
        if (static_cast<uint64_t>(w) * h > kMostPixels)
            return nullptr;
        return TmZpl::raster::CreateRasterSurface(w, h);
    };
    // A copy of exactly the input, so a read past its end is caught.
    std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const TmZpl::ZplJobResult r = TmZpl::CZplGen::ProcessData(
            reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()), settings,
            capped, nullptr);
        // What the converter promises of any result.
        if (!r.job.empty() && (!r.recognized || !r.rendered || r.width == 0 || r.height == 0))
            std::abort();
        if (r.width > 21608 || r.height > 21608)
            std::abort();
    } catch (const orva::common::Exception&) {
        // Refused (too large) or beyond the cap: a reported failure.
    }
    return 0;
}
