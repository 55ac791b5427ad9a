// tm7xx-sim: a printer on TCP, a pty (Linux) or a named pipe (Windows).
#include <atomic>
#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/command_line.h"
#include "common/exception.h"
#include "common/file_path.h"
#include "sim/replay.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"

namespace {
// Set from the SIGINT and SIGTERM handlers; the replay loop and the serving loop both check it
// every 100 ms and stop once it is true.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// Printed to stdout for --help, and to stderr after the message of every usage error.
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
  --link PATH         with --pty: serve it behind a symbolic link at PATH, which
                      goes and comes back when the printer restarts
  --status-script LIST  status values for the first status requests, e.g. 1,0
                      (the printer lock is granted for 0, 2 and 3)
  --version-text TEXT the text of the firmware version reply (at most 16 bytes)
  --bootloader        answer the version request in bootloader mode (FWBL)
  --restart-ms N      how long the printer is away after the bootloader switch
                      (default 1000)
  --stay-in-app       come back from the switch still in application mode (FWAP)
  --header-ack N      result byte of the first firmware block's acknowledgement
  --final-ack N       result byte of the final firmware acknowledgement
  --garble-header-ack, --garble-final-ack
                      acknowledge with bytes that are not 1B 72
  --short-replies N   every reply loses its last N bytes
  --drop-after N      drop the connection once N bytes have come in
  --save-firmware FILE  write the last firmware image received to FILE on exit
  --follow-netcfg     with --tcp on an IPv4 address: the stored network
                      configuration starts as manual IPv4 at that address, and a
                      configuration write moves the printer to its new address
                      (same port), or off the network while LAN or IPv4 is off
  --ready-file PATH   write the endpoint to PATH once serving
  --quiet             print only the endpoint line
  --replay TRACE      with --tcp: answer as the printer of a conversation trace
                      did (tm7xx --trace FILE), connection by connection, with its
                      recorded delays; the other printer options do not apply
  --replay-speed X    divide the recorded delays by X (default 1; 10 is ten
                      times as fast)
Stops on Ctrl+C or SIGTERM; a replay also stops once the whole trace is played
(exit code 0) or at the first request that differs from the trace, which it
reports on stderr with both byte strings (exit code 1).
)";

// Every rejected argument ends here, so all usage errors exit with code 2 before anything is
// served.
[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "tm7xx-sim: %s\n%s", message.c_str(), kHelp);
    std::exit(2);
}

// The text must be wholly a decimal number from min to max inclusive; empty text or trailing
// characters fail, and so does --model 12, which reports "--model wants a number from 1 to 9".
long Number(const std::string& option, const char* text, long min, long max) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < min || v > max)
        Usage(fmt::format("{} wants a number from {} to {}", option, min, max));
    return v;
}
// "HOST:PORT" (or "[V6]:PORT") as --tcp gives it.
std::pair<std::string, uint16_t> HostAndPort(const std::string& tcp) {
    // Without a colon the whole text is the host and the port is 9100.
    std::string host = tcp, port = "9100";
    // The split is at the last colon, so an IPv6 host needs brackets: "[::1]:9100" gives host
    // "[::1]" and port 9100.
    if (auto c = tcp.rfind(':'); c != std::string::npos) {
        host = tcp.substr(0, c);
        port = tcp.substr(c + 1);
    }
    // Brackets are stripped only around a non-empty host, so "[::1]" becomes "::1" while "[]"
    // stays as written.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Port 0 is allowed and lets the server pick a free one; an empty port, as in "host:", is a
    // usage error.
    return {host, static_cast<uint16_t>(Number("--tcp port", port.c_str(), 0, 65535))};
}

// Exit codes: 0 when the whole trace matched, 1 at the first differing request, 2 for bad
// arguments or a trace or server that could not be set up, 3 when stopped before the end.
int RunReplay(const std::string& tracePath, double speed, const std::string& tcp,
              const std::string& readyFile) {
    using namespace orva::sim;
    // main has already required exactly one transport, so this catches --replay given with --pty
    // or --pipe.
    if (tcp.empty())
        Usage("--replay serves TCP: give --tcp HOST:PORT");
    std::unique_ptr<ReplayServer> server;
    // Reading the trace and starting the server share one handler, and either failure returns 2.
    try {
        const orva::common::ParsedTrace trace =
            orva::common::ReadTraceFile(orva::common::FsPathFromNarrow(tracePath));
        const auto [host, port] = HostAndPort(tcp);
        ReplayOptions options;
        options.speed = speed;
        server = StartReplayServer(trace, host, port, options);
    } catch (const orva::common::Exception& e) {
        std::fprintf(stderr, "tm7xx-sim: %s\n", e.what());
        return 2;
    }
    std::printf("tm7xx-sim: replaying %s serving tcp %s\n", tracePath.c_str(),
                server->Endpoint().c_str());
    // Flushed at once so that a parent reading stdout through a pipe sees the endpoint without
    // waiting for more output.
    std::fflush(stdout);
    if (!readyFile.empty())
        std::ofstream(orva::common::FsPathFromNarrow(readyFile)) << server->Endpoint() << "\n";
    // The handlers go in only once serving has begun; until then a signal has its default effect.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Leaves when a signal has set the flag or WaitForEnd reports that the trace has ended.
    while (!g_stop && !server->WaitForEnd(100)) {
    }
    server->Stop();
    const ReplayOutcome outcome = server->Outcome();
    switch (outcome.state) {
    case ReplayOutcome::State::Matched:
        std::printf("%s\n", outcome.report.c_str());
        return 0;
    case ReplayOutcome::State::Differed:
        std::fprintf(stderr, "%s\n", outcome.report.c_str());
        return 1;
    // Any other state, such as a signal before the trace ended, exits with 3.
    default:
        std::fprintf(
            stderr, "tm7xx-sim: replay stopped after %u connections, before the end of the trace\n",
            outcome.connections);
        return 3;
    }
}
} // namespace

int main(int argc, char** argv) {
    using namespace orva::sim;
    // UTF-8 words on every system, so that file names reach the files intact.
    std::vector<std::string> words = orva::common::ProgramArguments(argc, argv);
    // A C-style argv rebuilt over the UTF-8 words; the pointers stay valid because words lives
    // until main returns, and the final null keeps argv[argc] null.
    std::vector<char*> pointers;
    for (std::string& w : words)
        pointers.push_back(w.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = pointers.data();
    SimOptions options;
    std::string tcp, pipe, readyFile, link, saveFirmware, replay;
    double replaySpeed = 1.0;
    bool pty = false, quiet = false, follow = false;
    // Options may come in any order; a later value of the same option replaces the earlier one,
    // except --status-script, which appends.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it; an option that is the
        // last word exits with a usage error.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        // --help wins wherever it stands, but only the options before it have been checked.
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
        } else if (a == "--link") {
            link = value();
        } else if (a == "--status-script") {
            // Because the loop also runs at the very end, an empty list or a trailing comma yields
            // an empty item that Number rejects. For "1,0": at 0 the item is "1"; at 2 find gives
            // npos, clamped to 3, so the item is "0"; at 4 the loop ends.
            std::string list = value();
            size_t at = 0;
            while (at <= list.size()) {
                const size_t comma = std::min(list.find(',', at), list.size());
                options.statusScript.push_back(static_cast<uint8_t>(
                    Number(a, list.substr(at, comma - at).c_str(), 0, 255)));
                at = comma + 1;
            }
        } else if (a == "--version-text") {
            options.versionText = value();
        } else if (a == "--bootloader") {
            options.bootloaderMode = true;
        } else if (a == "--restart-ms") {
            options.restartDelayMs = static_cast<uint32_t>(Number(a, value(), 0, 600000));
        } else if (a == "--stay-in-app") {
            options.stayInApplication = true;
        } else if (a == "--header-ack") {
            options.headerAckResult = static_cast<uint8_t>(Number(a, value(), 0, 255));
        } else if (a == "--final-ack") {
            options.finalAckResult = static_cast<uint8_t>(Number(a, value(), 0, 255));
        } else if (a == "--short-replies") {
            options.shortReplyBytes = static_cast<uint32_t>(Number(a, value(), 0, 1000));
        } else if (a == "--drop-after") {
            options.dropAfterBytes = static_cast<uint64_t>(Number(a, value(), 1, 0x7FFFFFFF));
        } else if (a == "--garble-header-ack") {
            options.garbleHeaderAck = true;
        } else if (a == "--garble-final-ack") {
            options.garbleFinalAck = true;
        } else if (a == "--save-firmware") {
            saveFirmware = value();
        } else if (a == "--ready-file") {
            readyFile = value();
        } else if (a == "--follow-netcfg") {
            follow = true;
        } else if (a == "--replay") {
            replay = value();
        } else if (a == "--replay-speed") {
            // The !(x > 0) test also rejects NaN, and the 1e6 cap rejects infinity.
            const std::string text = value();
            char* end = nullptr;
            replaySpeed = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(replaySpeed > 0) || replaySpeed > 1e6)
                Usage("--replay-speed wants a number above 0, such as 0.5, 1 or 10");
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            Usage("unknown option " + a);
        }
    }
    // Checked after the loop, so the transport may be named anywhere among the options; naming
    // none, or two, is an error.
    if ((tcp.empty() ? 0 : 1) + (pty ? 1 : 0) + (pipe.empty() ? 0 : 1) != 1)
        Usage("choose one of --tcp, --pty or --pipe");

    // A replay ignores the printer options gathered above.
    if (!replay.empty())
        return RunReplay(replay, replaySpeed, tcp, readyFile);
    // Compared with the default exactly, so --replay-speed 1 without --replay passes.
    if (replaySpeed != 1.0)
        Usage("--replay-speed goes with --replay");

    if (follow) {
        unsigned a[4] = {};
        char end = 0;
        // With no colon, rfind gives npos and the whole text is the host; without --tcp the host
        // is empty and fails the scan below.
        const std::string host = tcp.substr(0, tcp.rfind(':'));
        if (std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a[0], &a[1], &a[2], &a[3], &end) != 4 ||
            a[0] > 255 || a[1] > 255 || a[2] > 255 || a[3] > 255)
            Usage("--follow-netcfg wants --tcp on a numeric IPv4 address");
        // Manual IPv4 at the address listened on: the address bytes go last
        // number first, and 0x10 (DHCP) goes off.
        options.networkConfig = DefaultNetworkConfig();
        options.networkConfig[0] = static_cast<uint8_t>(options.networkConfig[0] & ~0x10);
        for (int i = 0; i < 4; ++i)
            options.networkConfig[1 + i] = static_cast<uint8_t>(a[3 - i]);
    }
    PrinterSimulator sim(options);
    // With --quiet no events are printed; each event line is flushed so that a reader on the pipe
    // sees it at once.
    if (!quiet)
        sim.SetEventSink([](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    std::unique_ptr<SimServer> server;
    try {
        // follow can only be true here with --tcp, since the address check above exits otherwise.
        if (!tcp.empty()) {
            const auto [host, port] = HostAndPort(tcp);
            server = StartTcpServer(sim, host, port, follow);
        } else if (pty) {
            server = StartPtyServer(sim, link);
        } else {
            server = StartPipeServer(sim, pipe);
        }
    } catch (const orva::common::Exception& e) {
        // A transport that cannot be started exits with 1, unlike usage errors, which exit with 2.
        std::fprintf(stderr, "tm7xx-sim: %s\n", e.what());
        return 1;
    }
    const char* kind = !tcp.empty() ? "tcp" : pty ? "pty" : "pipe";
    // Printed even with --quiet: this is the endpoint line that --quiet keeps.
    std::printf("tm7xx-sim: model %d serving %s %s\n", options.model, kind, server->Endpoint().c_str());
    std::fflush(stdout);
    if (!readyFile.empty()) {
        std::ofstream(orva::common::FsPathFromNarrow(readyFile)) << server->Endpoint() << "\n";
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Serving goes on until a signal arrives; nothing else ends this loop.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server->Stop();
    // The image is written in binary mode, so its bytes reach the file unchanged on Windows as
    // well, and only after the server has stopped.
    if (!saveFirmware.empty()) {
        const FirmwareReport fw = sim.lastFirmware();
        std::ofstream(orva::common::FsPathFromNarrow(saveFirmware), std::ios::binary)
            .write(reinterpret_cast<const char*>(fw.image.data()),
                   static_cast<std::streamsize>(fw.image.size()));
    }
    const SimStats s = sim.stats();
    std::printf("tm7xx-sim: stopped after %u status requests, %u jobs, %llu bytes\n", s.statusRequests,
                s.jobs, static_cast<unsigned long long>(s.bytesReceived));
    return 0;
}
