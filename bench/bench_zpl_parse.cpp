// Reading a ZPL file: tokenise and build every command of a 4 MiB file.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "zpl/commands.h"
#include "zpl/tokenizer.h"

namespace {
// Shipping labels, one after another, until the file holds 4 MiB.
std::string FourMiBOfLabels() {
    const std::string label =
        "^XA\n^CF0,30\n^FO50,50^GB700,1100,3^FS\n^FO75,75^A0N,40,40^FDShip to:^FS\n"
        "^FO75,125^A0N,30^FDACME Supplies, 12 Harbour Road^FS\n^FO75,165^FDPortside 4021^FS\n"
        "^BY3,2.5,120\n^FO100,250^BCN,120,Y,N,N,A^FD0123456789012^FS\n"
        "^FO100,420^B3N,N,100,Y,N^FDSHIP-4711^FS\n^FO50,600^GD700,3,3,B,L^FS\n"
        "^FO75,650^FB600,3,5,C^FDFragile - handle with care^FS\n^PQ1,0,1,Y\n^XZ\n";
    std::string out;
    out.reserve((4u << 20) + label.size());
    while (out.size() + label.size() <= (4u << 20))
        out += label;
    return out;
}
} // namespace

// Freeing the command list is not part of reading the file and is left out of
// the time. Note: with glibc's default heap trimming every iteration starts on
// fresh pages, so on a machine with slow page faults the figure is mostly
// faults; GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000 shows the warm
// heap of a running program.
static void BM_ZplTokeniseAndBuild4MiB(benchmark::State& state) {
    const std::string input = FourMiBOfLabels();
    size_t count = 0;
    for (auto _ : state) {
        std::vector<TmZpl::ZplToken> tokens = TmZpl::Tokenize(input);
        std::vector<std::unique_ptr<TmZpl::ZplCommand>> commands;
        commands.reserve(tokens.size());
        for (const TmZpl::ZplToken& t : tokens)
            commands.push_back(TmZpl::MakeZplCommand(t));
        benchmark::DoNotOptimize(commands.data());
        count = commands.size();
        state.PauseTiming();
        std::vector<std::unique_ptr<TmZpl::ZplCommand>>().swap(commands);
        std::vector<TmZpl::ZplToken>().swap(tokens);
        state.ResumeTiming();
    }
    state.counters["commands"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ZplTokeniseAndBuild4MiB)->Unit(benchmark::kMillisecond);

#include <fstream>
#include <sstream>

#include "zpl/converter.h"

namespace {
std::string ShippingLabel() {
    std::ifstream in(TM7XX_SOURCE_DIR "/examples/shipping-label.zpl", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ConvertLabel(benchmark::State& state, const std::string& zpl) {
    orva::common::DriverSettings settings;
    settings.Resolution = 300;
    TmZpl::ZplTimings sum;
    for (auto _ : state) {
        TmZpl::ZplTimings t;
        const TmZpl::ZplJobResult r = TmZpl::CZplGen::ProcessData(
            reinterpret_cast<const uint8_t*>(zpl.data()), static_cast<uint32_t>(zpl.size()),
            settings, &t);
        benchmark::DoNotOptimize(r.job.data());
        sum.measureMs += t.measureMs;
        sum.drawMs += t.drawMs;
        sum.halftoneMs += t.halftoneMs;
        sum.buildMs += t.buildMs;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["measure_ms"] = sum.measureMs / n;
    state.counters["draw_ms"] = sum.drawMs / n;
    state.counters["halftone_ms"] = sum.halftoneMs / n;
    state.counters["build_ms"] = sum.buildMs / n;
}
} // namespace

// A 4 x 6 inch shipping label at 300 dpi, end to end.
static void BM_ZplConvertShippingLabel(benchmark::State& state) { ConvertLabel(state, ShippingLabel()); }
BENCHMARK(BM_ZplConvertShippingLabel)->Unit(benchmark::kMillisecond);

// The same label ten times in one file: one image, drawn ten times over.
static void BM_ZplConvertShippingLabelTimesTen(benchmark::State& state) {
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += ShippingLabel();
    ConvertLabel(state, ten);
}
BENCHMARK(BM_ZplConvertShippingLabelTimesTen)->Unit(benchmark::kMillisecond);

namespace {
// One label of `count` fields, laid out in a grid that stays inside the
// largest surface: ^FOx,y then what `field` makes of the field's number.
template <class Field>
std::string ManyFields(int count, Field field) {
    std::string zpl = "^XA";
    zpl.reserve(static_cast<size_t>(count) * 40);
    for (int i = 0; i < count; ++i) {
        zpl += "^FO" + std::to_string(40 + (i % 10) * 110) + "," + std::to_string(40 + (i / 10 % 100) * 16);
        zpl += field(i);
        zpl += "^FS";
    }
    return zpl + "^XZ";
}
} // namespace

// 100,000 text fields in one label, each with its own font command and the
// default font again at its end: what font set-up costs. Target: under 2 s.
static void BM_ZplConvert100kTextFields(benchmark::State& state) {
    ConvertLabel(state, ManyFields(100000, [](int i) {
                     return std::string(i % 2 ? "^A0N,30" : "^ADN,24,12") + "^FDField " + std::to_string(i);
                 }));
}
BENCHMARK(BM_ZplConvert100kTextFields)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same number of boxes: the cost of a field without text.
static void BM_ZplConvert100kBoxes(benchmark::State& state) {
    ConvertLabel(state, ManyFields(100000, [](int i) { return "^GB100,12," + std::to_string(1 + i % 3); }));
}
BENCHMARK(BM_ZplConvert100kBoxes)->Unit(benchmark::kMillisecond)->Iterations(3);
