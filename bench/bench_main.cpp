// Throughput of the Send File spine: walking a command stream, and writing a
// 4 MiB job to the simulator over loopback TCP and over the pty USB stand-in.
// Run: make bench   (or build/host/bench/tm7xx-bench --benchmark_filter=...)
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "comms/printer_comms.h"
#include "opl/opl.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"

using namespace orva;

namespace {
// 4u << 20 = 4 * 1,048,576 = 4,194,304 bytes.
constexpr size_t kFourMiB = 4u << 20;

Bytes TwoByteCommands(size_t bytes) {
    Bytes b(bytes);
    // Writes two-byte pairs. With an odd size the last byte stays zero, because the loop stops
    // once i + 1 reaches the size.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        b[i] = 0x1B;
        b[i + 1] = 0x40;
    }
    return b;
}

// One label whose raster block makes the job about 4 MiB.
Bytes FourMiBJob() {
    // 4,194,304 / 256 - 1 = 16,383 raster lines of 256 bytes, so the raster alone is 4,194,048
    // bytes.
    std::vector<Bytes> lines(kFourMiB / 256 - 1, Bytes(256));
    for (size_t y = 0; y < lines.size(); ++y)
        for (size_t x = 0; x < 256; ++x)
            lines[y][x] = static_cast<uint8_t>(x ^ y);
    return BuildOneLabelJob(std::move(lines));
}

// Polls the simulator's running byte total every 200 microseconds. There is no timeout, so a
// stalled transfer keeps the benchmark waiting.
void WaitReceived(const sim::PrinterSimulator& sim, uint64_t bytes) {
    while (sim.stats().bytesReceived < bytes)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}
} // namespace

static void BM_OplIterate4MiB(benchmark::State& state) {
    const Bytes stream = TwoByteCommands(kFourMiB);
    for (auto _ : state) {
        uint64_t commands = 0, sum = 0;
        // Counting the commands and summing their lengths gives DoNotOptimize something that
        // depends on the whole walk.
        for (const OplCommand& c : OplCommands{stream.data(), stream.size()}) {
            ++commands;
            sum += c.length;
        }
        benchmark::DoNotOptimize(commands);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_OplIterate4MiB)->Unit(benchmark::kMillisecond);

static void BM_SendJobTcp4MiB(benchmark::State& state) {
    sim::PrinterSimulator sim;
    auto server = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const std::string ep = server->Endpoint();
    // The server was started on port 0, so the port it really got is read from the text after the
    // last colon of its endpoint.
    const uint16_t port = static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1)));
    const Bytes job = FourMiBJob();
    common::TcpPrinterComms comms(1, L"127.0.0.1", true, port);
    // `expected` grows every iteration because bytesReceived is the simulator's total since start,
    // not a per-job count.
    uint64_t expected = 0;
    for (auto _ : state) {
        expected += job.size();
        comms.WriteAll(job.data(), job.size(), 10000);
        // WriteAll alone can return before the printer has the data, so the timing also covers
        // delivery.
        WaitReceived(sim, expected); // until the simulated printer has taken every byte
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}
// Real time is used because most of each iteration is spent sleeping in WaitReceived, which CPU
// time would not count.
BENCHMARK(BM_SendJobTcp4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SendJobPty4MiB(benchmark::State& state) {
    sim::PrinterSimulator sim;
    auto server = sim::StartPtyServer(sim);
    const Bytes job = FourMiBJob();
    // The pty server gives a UTF-8 endpoint, while UsbPrinterComms takes a wide string.
    common::UsbPrinterComms comms(1, common::FromUtf8(server->Endpoint()));
    uint64_t expected = 0;
    for (auto _ : state) {
        expected += job.size();
        comms.WriteAll(job.data(), job.size(), 10000);
        WaitReceived(sim, expected);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}
BENCHMARK(BM_SendJobPty4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
