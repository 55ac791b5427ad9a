// The firmware update of a 16 MiB image to the simulator over loopback TCP, and
// where its time goes: the 500 ms pause after the header, the 1024-byte block
// writes, and the wait for the final acknowledgement (the simulator tells the
// end of an image by 250 ms without a byte: the header carries no size).
#include <benchmark/benchmark.h>

#include <chrono>

#include "comms/firmware_update.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"

using namespace orva;

static void BM_FirmwareUpdateTcp16MiB(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    sim::PrinterSimulator sim;
    auto server = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const std::string ep = server->Endpoint();
    const uint16_t port = static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1)));
    Bytes image(common::kFirmwareMaxSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13);
    double pause = 0, blocks = 0, finalAck = 0;
    for (auto _ : state) {
        Clock::time_point header, first, last, end;
        common::TcpPrinterComms comms(1, L"127.0.0.1", true, port);
        common::UpdateFirmware(comms, image.data(), image.size(), true, [&](uint64_t v) {
            const auto now = Clock::now();
            if (v == 0)
                header = now;
            else if (v == common::kFirmwareFirstBlock)
                first = now;
            else if (v == image.size())
                last = now;
            else if (v > image.size())
                end = now;
        });
        auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        pause += ms(first - header); // the pause and the first 128 bytes
        blocks += ms(last - first);  // the first acknowledgement and 16,383 blocks
        finalAck += ms(end - last);  // the final acknowledgement
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pause_ms"] = pause / n;
    state.counters["blocks_ms"] = blocks / n;
    state.counters["final_ack_ms"] = finalAck / n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_FirmwareUpdateTcp16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
