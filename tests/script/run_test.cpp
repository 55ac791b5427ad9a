/*
 * Tests that parse script text with ParseScript, run the commands with RunCommands against a
 * transport, and check what the transport saw, what the observer recorded and what the clock
 * slept. The Scripted fixture uses a ScriptedComms whose queued replies decide which reads
 * succeed. ScriptOnSimulator runs scripts against a simulated printer over USB and TCP. Set lines
 * change the shared DslOptions for every later command, and the options are changed in place.
 * Tests that reuse the fixture therefore reset options and recorder before each further run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "common/exception.h"
#include "common/text.h"
#include "script/dsl.h"
#include "sim/simulator.h"
#include "tests/support/sim_printer.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
// Hands the text's bytes straight to ParseScript. The file settings default to an empty DslFiles
// unless a test gives a folder for recv_file.
DslCommands Parse(const std::string& text, const DslFiles& files = {}) {
    return ParseScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, files);
}

// What a run showed: the commands it reached, each outcome, the loop rounds.
struct Recorder : IDslObserver {
    void Starting(const CDslCommand& c) override { reached.push_back(c.Describe()); }
    // Only the first failure of a non-loop command is kept. A loop that fails because of a command
    // inside it therefore does not replace the inner command's line and message. Every outcome,
    // loop or not, is still appended.
    void Finished(const CDslCommand& c, bool ok, const std::string& error) override {
        if (!ok && c.type != kDslLoop && !failure)
            failure = "line " + std::to_string(c.line) + ": " + error;
        outcomes.push_back(ok);
    }
    void Iteration(const CLoopCommand&, uint32_t i) override { rounds.push_back(i); }

    std::vector<std::string> reached;
    std::vector<bool> outcomes;
    std::vector<uint32_t> rounds;
    std::optional<std::string> failure;
};

// A transport with scripted replies on a fake clock: every request takes 100 ms,
// so a read that gets nothing runs out of its budget.
struct Scripted : ::testing::Test {
    // The observer is attached before each run, so the recorder sees every command reached. The
    // options persist across calls within one test.
    bool Run(const std::string& text) {
        DslCommands commands = Parse(text);
        options.observer = &recorder;
        return RunCommands(commands, options, comms);
    }
    test::FakeClock clock;
    test::ScriptedComms comms{1, 0, clock};
    DslOptions options;
    Recorder recorder;
    // SetUp runs before each test body, so every TEST_F of this fixture sees the 100 ms cost.
    void SetUp() override { comms.msPerRequest = 100; }
};

// Reads the whole file as bytes, from the stream's buffer to its end.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Real time, with the waits written down.
struct RecordingClock : IClock {
    uint64_t NowMs() override { return SystemClock().NowMs(); }
    // Notes each wait before sleeping for real. Tests can compare the list with the script's
    // sleeps while the simulator still gets real time.
    void SleepMs(uint32_t ms) override {
        sleeps.push_back(ms);
        SystemClock().SleepMs(ms);
    }
    std::vector<uint32_t> sleeps;
};
} // namespace

// Per-command numbers (300 on send_raw, 700 on recv) apply to that request only. Set lines change
// the options for the rest of the run, and those changes are still there afterwards.
TEST_F(Scripted, TimeoutsComeFromTheCommandOrTheOptions) {
    // Replies are taken in queue order: the first recv gets two bytes, the second gets one.
    comms.QueueRead({0xAA, 0xBB});
    comms.QueueRead({0xCC});
    std::string script = "set read_timeout=50\n" // raised to 100
                         "set write_timeout=5000\n"
                         "send_raw 01\n"
                         "send_raw 02, 300\n"
                         "recv 2\n"
                         "recv 1, 700\n"
                         "sleep 250\n";
    DslCommands commands = Parse(script);
    ASSERT_TRUE(RunCommands(commands, options, comms));
    ASSERT_EQ(comms.writeRequests.size(), 2u);
    EXPECT_EQ(comms.writeRequests[0].timeout, 5000u);
    EXPECT_EQ(comms.writeRequests[1].timeout, 300u);
    EXPECT_EQ(comms.written, (Bytes{0x01, 0x02}));
    ASSERT_EQ(comms.readRequests.size(), 2u);
    EXPECT_EQ(comms.readRequests[0].timeout, 100u);
    EXPECT_EQ(comms.readRequests[1].timeout, 700u);
    // The two set lines count as commands 0 and 1, so the recv lines are at indices 4 and 5.
    EXPECT_EQ(dynamic_cast<CRecvCommand&>(*commands[4]).buffer, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(dynamic_cast<CRecvCommand&>(*commands[5]).buffer, (Bytes{0xCC}));
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{250}));
    EXPECT_EQ(options.readTimeoutMs, 100u);
    EXPECT_EQ(options.writeTimeoutMs, 5000u);

    // Without transfers nothing moves, and the waits still wait.
    test::ScriptedComms quiet(1, 0, clock);
    // This uses a fresh transport and default options. suppressTransfers skips every send and
    // receive, but sleep still goes to the same clock, so its wait is appended after the first
    // run's.
    DslOptions dry;
    dry.suppressTransfers = true;
    DslCommands again = Parse(script);
    EXPECT_TRUE(RunCommands(again, dry, quiet));
    EXPECT_TRUE(quiet.writeRequests.empty());
    EXPECT_TRUE(quiet.readRequests.empty());
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{250, 250}));
}

// Each case runs one set line from 1000 ms timeouts and the Abort policy, then checks all four
// results. Option names match in any case. A value that is not a number or is empty keeps the old
// timeout. sync_timeout=0 becomes 100. The too-large number is expected to give 100. Spaces around
// '=' are not trimmed, so the name with its trailing space is unknown.
TEST(ScriptOptionTest, SetLines) {
    const struct {
        const char* text;
        uint32_t read, write, sync;
        DslErrorPolicy policy;
        const char* error;
    } cases[] = {
        {"read_timeout=5000", 5000, 1000, 1000, DslErrorPolicy::Abort, nullptr},
        {"READ_TIMEOUT=100", 100, 1000, 1000, DslErrorPolicy::Abort, nullptr},
        {"write_timeout=101", 1000, 101, 1000, DslErrorPolicy::Abort, nullptr},
        {"sync_timeout=0", 1000, 1000, 100, DslErrorPolicy::Abort, nullptr},
        {"read_timeout=soon", 1000, 1000, 1000, DslErrorPolicy::Abort, nullptr}, // kept
        {"read_timeout=", 1000, 1000, 1000, DslErrorPolicy::Abort, nullptr},
        {"read_timeout=99999999999", 100, 1000, 1000, DslErrorPolicy::Abort, nullptr},
        {"on_error=Continue", 1000, 1000, 1000, DslErrorPolicy::Continue, nullptr},
        {"on_error=maybe", 1000, 1000, 1000, DslErrorPolicy::Abort, nullptr},
        {"colour=red", 1000, 1000, 1000, DslErrorPolicy::Abort, "Unrecognized option: colour"},
        {"read_timeout = 500", 1000, 1000, 1000, DslErrorPolicy::Abort,
         "Unrecognized option: read_timeout "},
    };
    test::FakeClock clock;
    test::ScriptedComms comms(1, 0, clock);
    for (const auto& c : cases) {
        DslOptions o{1000, 1000, 1000, DslErrorPolicy::Abort, false, nullptr};
        if (c.text == std::string("on_error=maybe"))
            o.onError = DslErrorPolicy::Continue; // any other value sets abort
        COptionCommand command(c.text);
        // An unknown name throws from Execute rather than returning false. The message repeats the
        // name exactly as written.
        if (c.error) {
            try {
                command.Execute(o, comms);
                ADD_FAILURE() << c.text << " was taken";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        EXPECT_TRUE(command.Execute(o, comms)) << c.text;
        EXPECT_EQ(o.readTimeoutMs, c.read) << c.text;
        EXPECT_EQ(o.writeTimeoutMs, c.write) << c.text;
        EXPECT_EQ(o.syncTimeoutMs, c.sync) << c.text;
        EXPECT_EQ(o.onError, c.policy) << c.text;
    }
}

TEST_F(Scripted, AbortStopsAtTheFailingCommandAndContinueGoesOn) {
    const std::string body = "send_raw 01\nrecv 4\nsend_raw 02\n";
    EXPECT_FALSE(Run(body));
    EXPECT_EQ(comms.written, (Bytes{0x01}));
    EXPECT_EQ(recorder.failure, "line 2: Read timeout. Read 0 of 4 bytes");

    comms.written.clear();
    // The fixture's recorder and options are reused, so both are reset. Otherwise the Continue
    // policy from a set line would still apply.
    recorder = Recorder();
    options = DslOptions();
    EXPECT_FALSE(Run("set on_error=continue\n" + body)); // a failure is still a failure
    EXPECT_EQ(comms.written, (Bytes{0x01, 0x02}));
    EXPECT_EQ(recorder.failure, "line 3: Read timeout. Read 0 of 4 bytes");

    comms.written.clear();
    recorder = Recorder();
    options = DslOptions();
    EXPECT_FALSE(Run("set colour=red\nsend_raw 01\n"));
    EXPECT_TRUE(comms.written.empty());
    EXPECT_EQ(recorder.failure, "line 1: Unrecognized option: colour");
}

// "loop 3, 40" runs three rounds with a 40 ms sleep between rounds, as the expected sleeps show.
TEST_F(Scripted, AFailureInsideALoopEndsTheLoopAndWithAbortTheRun) {
    const std::string loop = "loop 3, 40\nsend_raw 01\nrecv 1\nloop end\nsend_raw 02\n";
    comms.QueueRead({0x55}); // one answer: the second round fails
    EXPECT_FALSE(Run(loop));
    // Two rounds sent 01 before the second round's recv failed. Under Abort, that ended the loop
    // and the run, so 02 was never sent, and only one sleep came between the rounds.
    EXPECT_EQ(comms.written, (Bytes{0x01, 0x01}));
    EXPECT_EQ(recorder.rounds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(recorder.failure, "line 3: Read timeout. Read 0 of 1 bytes");
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{40}));

    comms.written.clear();
    clock.sleeps.clear();
    recorder = Recorder();
    options = DslOptions();
    comms.QueueRead({0x55});
    EXPECT_FALSE(Run("set on_error=continue\n" + loop));
    // Under Continue, a failed round does not stop the loop. All three rounds send 01, the later
    // recvs time out with no reply queued, and send_raw 02 still runs after the loop.
    EXPECT_EQ(comms.written, (Bytes{0x01, 0x01, 0x01, 0x02}));
    EXPECT_EQ(recorder.rounds, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{40, 40})); // between rounds only

    // Messages, loop ends and unknown commands are shown, never executed.
    DslCommands shown;
    shown.push_back(std::make_unique<CMessageCommand>("hello"));
    shown.push_back(std::make_unique<CUnknownCommand>("frob 1"));
    shown.push_back(std::make_unique<CLoopEndCommand>());
    Recorder only;
    options.observer = &only;
    EXPECT_TRUE(RunCommands(shown, options, comms));
    EXPECT_EQ(only.reached,
              (std::vector<std::string>{"hello", "Unknown/malformed command: frob 1", "Loop end"}));
    EXPECT_TRUE(only.outcomes.empty());
}

// Parameterised over the transport channel. Each test opens its own simulated printer.
class ScriptOnSimulator : public ::testing::TestWithParam<test::Channel> {};

TEST_P(ScriptOnSimulator, AsksStatusAndVersionAndKeepsTheReplies) {
    test::SimPrinter printer(GetParam());
    test::TempDir dir;
    test::WriteFileBytes(dir / "versions.bin", {9, 9});         // appended to
    test::WriteFileBytes(dir / "status.bin", Bytes(100, 0x77)); // replaced
    DslFiles files;
    files.folder = test::WidePath(dir.path());
    // recv_file without '+' overwrites the file, and with '+' it appends, here once per loop
    // round. versions.bin therefore ends as 9 9 followed by three version replies. The first plain
    // recv keeps its reply only in the command's buffer.
    DslCommands commands = Parse("send_raw 1B4101\n"
                                 "recv 32\n"
                                 "send_raw 1B4101\n"
                                 "recv_file 32, status.bin\n"
                                 "loop 3, 30\n"
                                 "  send_raw 1B56\n"
                                 "  recv_file 34, +versions.bin\n"
                                 "loop end\n",
                                 files);
    auto comms = printer.Open();
    RecordingClock clock;
    // The transport is given the recording clock, so the loop's sleeps between rounds go through
    // it.
    comms->SetClock(clock);
    DslOptions options;
    ASSERT_TRUE(RunCommands(commands, options, *comms));
    comms->Close();

    // The simulator builds the expected replies itself. Its counters show two status requests,
    // matching the two sends before the loop, and three version requests, one per round.
    const Bytes status = printer.sim.StatusReply(0);
    const Bytes version = printer.sim.VersionReply();
    EXPECT_EQ(dynamic_cast<CRecvCommand&>(*commands[1]).buffer, status);
    EXPECT_EQ(ReadAll(dir / "status.bin"), status);
    Bytes versions{9, 9};
    for (int i = 0; i < 3; ++i)
        versions.insert(versions.end(), version.begin(), version.end());
    EXPECT_EQ(ReadAll(dir / "versions.bin"), versions);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{30, 30}));
    EXPECT_EQ(printer.sim.stats().statusRequests, 2u);
    EXPECT_EQ(printer.sim.stats().versionRequests, 3u);
}

TEST_P(ScriptOnSimulator, AReceiveFileThatCannotBeWrittenFailsTheCommand) {
    test::SimPrinter printer(GetParam());
    test::TempDir dir;
    DslFiles files;
    files.folder = test::WidePath(dir.path());
    // The relative name points into a folder that does not exist under the temporary folder, so
    // the file cannot be opened for writing.
    DslCommands commands = Parse("send_raw 1B56\nrecv_file 34, no-such-folder/v.bin\n", files);
    auto comms = printer.Open();
    Recorder recorder;
    DslOptions options;
    options.observer = &recorder;
    EXPECT_FALSE(RunCommands(commands, options, *comms));
    // The expected path is built the same way the folder was given, as a wide path converted to
    // UTF-8.
    EXPECT_EQ(recorder.failure, "line 2: Cannot open " +
                                    ToUtf8(test::WidePath(dir / "no-such-folder/v.bin")) +
                                    " for writing");
}

// ChannelName names each instance after its channel, so USB and TCP runs are reported apart.
INSTANTIATE_TEST_SUITE_P(Channels, ScriptOnSimulator,
                         ::testing::Values(test::Channel::Usb, test::Channel::Tcp),
                         test::ChannelName);
