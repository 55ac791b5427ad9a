// The printer dialect end to end, warm: the 4 x 6 inch shipping label and a
// carrier label with a QR code, a Code 128 and a ^GF logo, both written for a
// 300 dpi printer. Target: at most 15 ms a label.
// Run: build/host/bench/tm7xx-bench --benchmark_filter=Printer
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "zpl/converter.h"

namespace {

// Reads the whole file into a string. If the file cannot be opened, the string comes back empty.
std::string ReadExample(const char* path) {
    std::ifstream in(std::string(TM7XX_SOURCE_DIR) + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 240 x 120 dot logo as ASCII hex: a frame, a filled disc and stripes, the
// rows written out in full as carriers' label software writes them.
std::string LogoField() {
    // 240 dots / 8 = 30 bytes a row. 120 rows give 3,600 bytes, written as 7,200 hex digits plus
    // one newline per row.
    constexpr int kBytesPerRow = 30, kRows = 120;
    std::string hex;
    hex.reserve(kBytesPerRow * 2 * kRows);
    for (int y = 0; y < kRows; ++y) {
        for (int b = 0; b < kBytesPerRow; ++b) {
            uint8_t byte = 0;
            // Dots fill each byte from the most significant bit: dot x = b * 8 + bit sets 0x80 >>
            // bit, so the first dot of a byte is its high bit.
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                // The disc has its centre at (60, 60) and a radius of 40. The frame is 4 dots
                // thick on every edge. Stripes cover x 131 to 219 on every other band of 8 rows.
                const int dx = x - 60, dy = y - 60;
                const bool frame = x < 4 || x >= 236 || y < 4 || y >= 116;
                const bool disc = dx * dx + dy * dy < 40 * 40;
                const bool stripes = x > 130 && x < 220 && (y / 8) % 2 == 0;
                if (frame || disc || stripes)
                    byte |= static_cast<uint8_t>(0x80 >> bit);
            }
            // Two upper-case hex digits per byte, so a fully set byte is "FF".
            hex += fmt::format("{:02X}", byte);
        }
        hex += '\n';
    }
    // Argument 0 is used twice, so this yields ^GFA,3600,3600,30, then the hex rows.
    return fmt::format("^GFA,{0},{0},{1},{2}", kBytesPerRow * kRows, kBytesPerRow, hex);
}

// The fields mix ^CF default fonts, ^A0N and ^A0R text, a ^FR field over a filled box, a ^FB text
// block, a ^BQ QR code and a ^BC Code 128, so one label exercises most kinds of drawing.
std::string CarrierLabel() {
    return "^XA^CI28^PW1218^LL1827\n"
           "^FO40,40" +
           LogoField() +
           "^FS\n"
           "^CF0,40^FO320,50^FDNorthvale Logistics Inc.^FS\n"
           "^CF0,32^FO320,100^FD4 Harbor Street, Portland OR 97209^FS\n"
           "^FO40,200^GB1138,4,4^FS\n"
           "^CF0,36^FO60,230^FDShip to:^FS\n"
           "^CF0,64^FO60,280^FDBrookside Builders LLC^FS\n"
           "^CF0,52^FO60,360^FD18 Marsh Road^FS^FO60,425^FDDenver, CO 80202^FS\n"
           "^FO40,520^GB1138,180,4^FS^FO40,520^GB1138,70,70^FS\n"
           "^FO60,535^FR^A0N,48^FDParcel - Business^FS\n"
           "^FO60,610^A0N,42^FDWeight: 27.3 lb^FS^FO640,610^A0N,42^FDPieces: 1 / 2^FS\n"
           "^FO60,760^A0N,140,140^FDCO-74^FS\n"
           "^FO760,730^BQN,2,9^FDQA,https://example.com/track/00357000000000001234^FS\n"
           "^BY4,3,160^FO80,1100^BCN,160,Y,N,N^FD>;00357000000000001234^FS\n"
           "^FO40,1380^GB1138,4,4^FS\n"
           "^CF0,34^FO60,1410^FB1100,3,6,L^FDDelivered on weekdays from 8 am to 4 pm. Contact "
           "customer service if the parcel has not arrived within five business days.^FS\n"
           "^FT1100,1780^A0R,40,40^FDVertical note^FS\n"
           "^XZ\n";
}

void ConvertInPrinterDialect(benchmark::State& state, const std::string& zpl) {
    orva::common::DriverSettings settings;
    settings.Resolution = 300;
    // Besides the 300 dpi resolution, this dialect setting is the only setting changed from its
    // default.
    settings.ZplDialect = 1;
    TmZpl::ZplTimings sum;
    size_t jobBytes = 0;
    for (auto _ : state) {
        TmZpl::ZplTimings t;
        const TmZpl::ZplJobResult r =
            TmZpl::CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                        static_cast<uint32_t>(zpl.size()), settings, &t);
        benchmark::DoNotOptimize(r.job.data());
        // Keeps the job size of the last iteration only, for the job_bytes counter.
        jobBytes = r.job.size();
        // Any field the converter skipped turns the run into an error that reports the first one.
        // A fast time therefore cannot come from fields that were never drawn.
        if (!r.skippedFields.empty())
            state.SkipWithError(r.skippedFields.front().c_str());
        // Only the draw, halftone and build phases are summed; measureMs is not reported here.
        sum.drawMs += t.drawMs;
        sum.halftoneMs += t.halftoneMs;
        sum.buildMs += t.buildMs;
    }
    // Each counter is the mean per iteration: the sum divided by the number of iterations.
    const double n = static_cast<double>(state.iterations());
    state.counters["draw_ms"] = sum.drawMs / n;
    state.counters["halftone_ms"] = sum.halftoneMs / n;
    state.counters["build_ms"] = sum.buildMs / n;
    state.counters["job_bytes"] = static_cast<double>(jobBytes);
}

} // namespace

static void BM_PrinterDialectShippingLabel(benchmark::State& state) {
    // If the example file is missing, the run converts an empty string.
    ConvertInPrinterDialect(state, ReadExample("/examples/shipping-label.zpl"));
}
BENCHMARK(BM_PrinterDialectShippingLabel)->Unit(benchmark::kMillisecond);

static void BM_PrinterDialectCarrierLabelQrAndLogo(benchmark::State& state) {
    ConvertInPrinterDialect(state, CarrierLabel());
}
BENCHMARK(BM_PrinterDialectCarrierLabelQrAndLogo)->Unit(benchmark::kMillisecond);
