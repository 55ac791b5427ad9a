// tm7xx-sim: a printer on TCP, a pty (Linux) or a named pipe (Windows).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/exception.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

constexpr const char* kHelp = R"(Usage: tm7xx-sim (--tcp HOST:PORT | --pty | --pipe NAME) [options]

A printer simulator that speaks the printers' bytes.
  --tcp HOST:PORT     listen on TCP (port 0 picks a free port)
  --pty               serve a pty; its slave path stands in for /dev/usb/lp* (Linux)
  --pipe NAME         serve the named pipe \\.\pipe\NAME as a USB interface (Windows)
  --model N           model number 1..9 (4 and 6 answer status with 70 bytes)
  --layout tagged|plain   status block layout (default tagged)
  --busy N            answer status 4 (busy) to the first N status requests
  --stall             accept bytes, never answer
  --save-jobs DIR     save each job's raw bytes and its rasters as PNG files
  --ready-file PATH   write the endpoint to PATH once serving
  --quiet             print only the endpoint line
Stops on Ctrl+C or SIGTERM.
)";

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "tm7xx-sim: %s\n%s", message.c_str(), kHelp);
    std::exit(2);
}

long Number(const std::string& option, const char* text, long min, long max) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < min || v > max)
        Usage(fmt::format("{} wants a number from {} to {}", option, min, max));
    return v;
}
} // namespace

int main(int argc, char** argv) {
    using namespace orva::sim;
    SimOptions options;
    std::string tcp, pipe, readyFile;
    bool pty = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--tcp") {
            tcp = value();
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--pipe") {
            pipe = value();
        } else if (a == "--model") {
            options.model = static_cast<int>(Number(a, value(), 1, 9));
        } else if (a == "--layout") {
            const std::string l = value();
            if (l == "tagged")
                options.layout = StatusLayout::Tagged;
            else if (l == "plain")
                options.layout = StatusLayout::Plain;
            else
                Usage("--layout is tagged or plain");
        } else if (a == "--busy") {
            options.busyCount = static_cast<uint32_t>(Number(a, value(), 0, 1000000));
        } else if (a == "--stall") {
            options.stall = true;
        } else if (a == "--save-jobs") {
            options.saveJobsDir = value();
        } else if (a == "--ready-file") {
            readyFile = value();
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            Usage("unknown option " + a);
        }
    }
    if ((tcp.empty() ? 0 : 1) + (pty ? 1 : 0) + (pipe.empty() ? 0 : 1) != 1)
        Usage("choose one of --tcp, --pty or --pipe");

    PrinterSimulator sim(options);
    if (!quiet)
        sim.SetEventSink([](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    std::unique_ptr<SimServer> server;
    try {
        if (!tcp.empty()) {
            std::string host = tcp, port = "9100";
            if (auto c = tcp.rfind(':'); c != std::string::npos) {
                host = tcp.substr(0, c);
                port = tcp.substr(c + 1);
            }
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            server = StartTcpServer(sim, host, static_cast<uint16_t>(Number("--tcp port", port.c_str(), 0, 65535)));
        } else if (pty) {
            server = StartPtyServer(sim);
        } else {
            server = StartPipeServer(sim, pipe);
        }
    } catch (const orva::common::Exception& e) {
        std::fprintf(stderr, "tm7xx-sim: %s\n", e.what());
        return 1;
    }
    const char* kind = !tcp.empty() ? "tcp" : pty ? "pty" : "pipe";
    std::printf("tm7xx-sim: model %d serving %s %s\n", options.model, kind, server->Endpoint().c_str());
    std::fflush(stdout);
    if (!readyFile.empty()) {
        std::ofstream(readyFile) << server->Endpoint() << "\n";
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server->Stop();
    const SimStats s = sim.stats();
    std::printf("tm7xx-sim: stopped after %u status requests, %u jobs, %llu bytes\n", s.statusRequests,
                s.jobs, static_cast<unsigned long long>(s.bytesReceived));
    return 0;
}
