// Traces recorded with tm7xx --trace against the simulator (with its fault
// switches) and replayed: the same command against the replay gives the same
// output and exit code, and a changed command is reported at the first request
// that differs from the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cli/commands.h"
#include "common/text.h"
#include "comms/conversation_trace.h"
#include "sim/replay.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
std::string PathArgument(const std::filesystem::path& p) {
    return common::ToUtf8(test::WidePath(p));
}

// Output and exit code of one run, without what differs from run to run by
// nature: the log rows' times and the firmware command's waiting lines.
std::pair<int, std::string> RunTool(std::vector<std::string> words, const std::string& endpoint,
                                    const std::string& trace = {}) {
    words.push_back("--tcp");
    words.push_back(endpoint);
    if (!trace.empty()) {
        words.push_back("--trace");
        words.push_back(trace);
    }
    test::TempDir dir;
    FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
    const int code = cli::RunCli(words, out, out);
    const std::string text = test::ReadAll(out);
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        if (line.rfind("waiting for the printer", 0) == 0)
            continue;
        // "2026-12-17 13:56:23 Info ..." rows: the time goes.
        if (line.size() > 20 && line[4] == '-' && line[7] == '-' && line[13] == ':' &&
            line[16] == ':')
            line = line.substr(20);
        kept += line;
    }
    return {code, kept};
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct RoundTrip {
    const char* name;
    void (*fault)(sim::SimOptions&);
    std::vector<std::string> words; // "IMAGE" stands for a firmware image file
    int exitCode;
    const char* inTrace; // what the trace must show of this conversation
};
} // namespace

TEST(TraceReplayTest, EachConversationKindReplaysToTheSameRowsAndExitCode) {
    test::TempDir dir;
    const std::string image = PathArgument(dir / "image.bin");
    {
        Bytes bytes(0x10000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        test::WriteFileBytes(dir / "image.bin", bytes);
    }
    const std::string box = std::string(TM7XX_SOURCE_DIR) + "/examples/box.opl";
    const RoundTrip cases[] = {
        {"send, busy twice",
         [](sim::SimOptions& o) { o.busyCount = 2; },
         {"send", box},
         0,
         "job: ESC s (6), ESC n (4), ESC D raster 96x48"},
        {"status of a 70-byte model, busy",
         [](sim::SimOptions& o) {
             o.model = 4;
             o.busyCount = 1;
         },
         {"status", "--model", "4"},
         0,
         "status block: layout=tagged status=4"},
        {"version, short replies",
         [](sim::SimOptions& o) { o.shortReplyBytes = 3; },
         {"version"},
         1,
         "version reply, bytes 0..30 of 34 (continued)"},
        {"netcfg show",
         [](sim::SimOptions&) {},
         {"netcfg", "show"},
         0,
         "network configuration: flags=0x13 lan=on link=wired ipv4=dhcp "
         "192.168.1.20/255.255.255.0"},
        {"firmware, refused header",
         [](sim::SimOptions& o) { o.headerAckResult = 5; },
         {"firmware", "IMAGE"},
         1,
         "firmware first block acknowledgement: result=5 (refused)"},
    };
    int index = 0;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        for (std::string& w : words)
            if (w == "IMAGE")
                w = image;
        const auto trace = dir / ("case" + std::to_string(++index) + ".trace");

        sim::SimOptions fault;
        c.fault(fault);
        sim::PrinterSimulator printer(fault);
        auto server = sim::StartTcpServer(printer, "127.0.0.1", 0);
        const auto [recordedCode, recorded] =
            RunTool(words, server->Endpoint(), PathArgument(trace));
        server->Stop();
        EXPECT_EQ(recordedCode, c.exitCode) << recorded;
        const std::string text = FileText(trace);
        EXPECT_NE(text.find(c.inTrace), std::string::npos) << text;

        sim::ReplayOptions options;
        options.lingerMs = 300;
        auto replay = sim::StartReplayServer(common::ReadTraceFile(trace), "127.0.0.1", 0, options);
        const auto [replayedCode, replayed] = RunTool(words, replay->Endpoint());
        ASSERT_TRUE(replay->WaitForEnd(10000));
        const sim::ReplayOutcome outcome = replay->Outcome();
        EXPECT_EQ(outcome.state, sim::ReplayOutcome::State::Matched) << outcome.report << "\n"
                                                                     << text;
        EXPECT_EQ(outcome.connections, 1u);
        EXPECT_EQ(replayedCode, recordedCode);
        EXPECT_EQ(replayed, recorded);
    }
}

// The replay as its own program: a send of another file is reported at its
// job, the first request that differs, with both byte strings; exit code 1.
TEST(TraceReplayTest, AChangedCommandIsReportedAtTheFirstDifferingRequest) {
    test::TempDir dir;
    const auto trace = dir / "send.trace";
    const std::string examples = std::string(TM7XX_SOURCE_DIR) + "/examples/";
    {
        sim::PrinterSimulator printer;
        auto server = sim::StartTcpServer(printer, "127.0.0.1", 0);
        ASSERT_EQ(
            RunTool({"send", examples + "box.opl"}, server->Endpoint(), PathArgument(trace)).first,
            0);
    }
    const auto ready = dir / "endpoint.txt";
    test::ChildProcess replay(TM7XX_SIM_PATH,
                              {"--tcp", "127.0.0.1:0", "--replay", PathArgument(trace),
                               "--replay-speed", "4", "--ready-file", PathArgument(ready)},
                              dir / "replay.txt");
    ASSERT_TRUE(test::WaitForFile(ready, 30000)) << replay.Output();
    std::string endpoint = FileText(ready);
    while (!endpoint.empty() && (endpoint.back() == '\n' || endpoint.back() == '\r'))
        endpoint.pop_back();
    RunTool({"send", examples + "ruler.opl"}, endpoint); // its own outcome is the replay's doing
    ASSERT_TRUE(replay.Wait(30000));
    EXPECT_EQ(replay.ExitCode(), 1);
    std::string report = replay.Output();
    report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
    // Request 1 is the status poll, which still matches; the job is request 2.
    EXPECT_NE(report.find("request 2 (trace line"), std::string::npos) << report;
    EXPECT_NE(
        report.find(
            "job: ESC s (6), ESC n (4), ESC D raster 96x48 at 1 bpp (588 bytes), ESC E (2), ESC Q "
            "(2) end of job) differs at its byte 14:\n  trace:   1b 73 01 00 00 00 1b 6e 01 00 1b "
            "44 01 "
            "00 30 00"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("\n  program: 1b 73 01 00 00 00 1b 6e 01 00 1b 44 01 00 50 00"),
              std::string::npos)
        << report;
}
