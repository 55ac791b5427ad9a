/*
 * Tests of SendFile, SendData, PrepareJob and DispatchToPrinter against a simulated printer served
 * by a local server that the fixture starts in SetUp, with the endpoint pointed at that server and
 * given a lock key from test::UniqueName. Each test feeds a file or buffer in, then checks the
 * rows the recording logger holds and what the simulator counted: status requests, bytes received
 * and whole jobs. The simulator runs its own thread, so WaitForJobs polls before its job list is
 * read. BusyPrinter passes its own options through the fixture's constructor to make the printer
 * stay busy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/xchar.h>

#include "common/text.h"
#include "comms/printer_sync.h"
#include "print/bitmap.h"
#include "print/send_file.h"
#include "sim/simulator.h"
#include "tests/support/bitmap_files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace orva;
using common::LogLevel;
using test::LogRow;

namespace {
// A simulated printer behind the platform's USB stand-in, and a logger.
struct SendFixture : ::testing::Test {
    // Taking the options here lets a subclass such as BusyPrinter configure the simulator before
    // SetUp starts the server on it; plain TEST_F fixtures get the defaults.
    explicit SendFixture(sim::SimOptions options = {}) : sim(options) {}
    void SetUp() override {
        // The server must exist before the endpoint can read its address, so this call comes
        // first.
        server = test::StartUsbStandIn(sim);
        endpoint.model = sim.options().model;
        endpoint.address = common::FromUtf8(server->Endpoint());
        endpoint.lockKey = common::FromUtf8(test::UniqueName("send-test"));
    }
    // Members are destroyed in reverse order, so the simulator would outlive the server anyway;
    // resetting here stops the server at the end of each test.
    void TearDown() override { server.reset(); }

    // Declared first so it is constructed before SetUp hands it to the server.
    sim::PrinterSimulator sim;
    std::unique_ptr<sim::SimServer> server;
    PrinterEndpoint endpoint;
    std::shared_ptr<test::RecordingLogger> log = std::make_shared<test::RecordingLogger>();
    test::TempDir dir;
};

// Fills even offsets with the two-byte command 1B 40; with an odd size the last byte stays 0, so 5
// bytes give 1B 40 1B 40 00.
Bytes RepeatedCommands(size_t bytes) {
    Bytes b(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        b[i] = 0x1B;
        b[i + 1] = 0x40;
    }
    return b;
}

// Waits until the simulator has seen `count` jobs (its thread may lag the send).
bool WaitForJobs(const sim::PrinterSimulator& sim, uint32_t count) {
    // 500 tries 10 ms apart give the simulator about five seconds; false lets the caller's ASSERT
    // stop the test.
    for (int i = 0; i < 500; ++i) {
        if (sim.stats().jobs >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

TEST_F(SendFixture, OplStreamIsDispatchedUnchanged) {
    // Two rows of two bytes make a 30-byte job: the logged count and the bytes the simulator
    // received must both match it exactly.
    const Bytes job = BuildOneLabelJob({{0xF0, 0x0F}, {0x0F, 0xF0}});
    const auto path = dir / "label.opl";
    test::WriteFileBytes(path, job);
    ASSERT_TRUE(SendFile(endpoint, test::WidePath(path), log));
    const std::wstring wpath = test::WidePath(path);
    EXPECT_EQ(log->rows(), (std::vector<LogRow>{
                               {LogLevel::Info, fmt::format(L"Processing {}...", wpath)},
                               {LogLevel::Info, L"Processing 30 bytes of data..."},
                               {LogLevel::Info, L"  * Dispatching OPL file (5 commands, 30 bytes total)"},
                           }));
    ASSERT_TRUE(WaitForJobs(sim, 1));
    EXPECT_EQ(sim.jobs().at(0).raw, job);
    // One status poll precedes the job on the wire.
    EXPECT_EQ(sim.stats().statusRequests, 1u);
}

TEST_F(SendFixture, ZplLabelIsRenderedAndSentAsOneLabel) {
    const std::string zpl = "^XA^FO20,20^GB200,100,100^FS^XZ";
    const auto path = dir / "label.zpl";
    test::WriteFileBytes(path, Bytes(zpl.begin(), zpl.end()));
    ASSERT_TRUE(SendFile(endpoint, test::WidePath(path), log));
    const auto rows = log->texts();
    ASSERT_EQ(rows.size(), 3u);
    // At the default 200 dpi a dot is 300 / 203.2 pixels: the box ends at 325 x 178.
    EXPECT_EQ(rows[2], fmt::format(L"  * Dispatching ZPL file (328x184, {} bytes total)", zpl.size()));
    ASSERT_TRUE(WaitForJobs(sim, 1));
    const sim::ReceivedJob job = sim.jobs().at(0);
    ASSERT_EQ(job.rasters.size(), 1u);
    EXPECT_EQ(job.rasters[0].pixelsPerLine, 328u);
    // Only a lower bound on the line count is checked here, not an exact number.
    EXPECT_GT(job.rasters[0].lines, 170u);
    EXPECT_EQ(job.commands, 5u); // s, n, the raster, E, Q
}

// Each file gets a third log row naming its kind; only the three printable kinds raise the
// simulator's job count, which the loop tracks in jobs.
TEST_F(SendFixture, EachKindIsRecognisedInItsTurn) {
    const std::string zplText = "^XA^FO20,20^GB100,50,50^FS^XZ";
    const std::string scriptText = "# asks for the status\nsend_raw 1B4101\nrecv 32\n";
    const std::string fileScript = "send_file beside.bin\n";
    const Bytes bitmap = test::MakeBitmap(12, 2, 1, {{0xF0, 0x30}, {0x0F, 0xC0}});
    const struct {
        const char* name;
        Bytes data;
        std::wstring row;
        bool sent;
    } cases[] = {
        {"label.opl", BuildOneLabelJob({{0xF0}, {0x0F}}),
         L"  * Dispatching OPL file (5 commands, 28 bytes total)", true},
        {"label.zpl", Bytes(zplText.begin(), zplText.end()),
         fmt::format(L"  * Dispatching ZPL file (184x104, {} bytes total)", zplText.size()), true},
        {"label.bmp", bitmap, L"  * Dispatching bitmap file", true},
        {"talk.dsl", Bytes(scriptText.begin(), scriptText.end()),
         L"  * Inpud data was recognized as DSL but scripting support is not enabled yet", false},
        // Its file is beside it, not in the current folder.
        {"with-file.dsl", Bytes(fileScript.begin(), fileScript.end()),
         L"  * Inpud data was recognized as DSL but scripting support is not enabled yet", false},
    };
    // with-file.dsl names this file; the next check makes sure the working folder is not the temp
    // folder, so the name could only resolve beside the script.
    test::WriteFileBytes(dir / "beside.bin", {0x1B, 0x40});
    ASSERT_NE(std::filesystem::current_path(), dir.path());
    uint32_t jobs = 0;
    for (const auto& c : cases) {
        log->Clear();
        const auto path = dir / c.name;
        test::WriteFileBytes(path, c.data);
        EXPECT_TRUE(SendFile(endpoint, test::WidePath(path), log)) << c.name;
        const auto rows = log->rows();
        ASSERT_EQ(rows.size(), 3u) << c.name;
        EXPECT_EQ(rows[2].level, LogLevel::Info) << c.name;
        EXPECT_EQ(rows[2].text, c.row) << c.name;
        if (c.sent) {
            ASSERT_TRUE(WaitForJobs(sim, ++jobs)) << c.name;
        }
    }
    // The scripts were only recognised: five files, three jobs.
    EXPECT_EQ(sim.stats().statusRequests, 3u);
    const auto received = sim.jobs();
    ASSERT_EQ(received.size(), 3u);
    // The bitmap reaches the printer as the exact bytes ReadBitmap produces, and its 12-pixel rows
    // are sent as 16 pixels a line.
    EXPECT_EQ(received[2].raw, ReadBitmap(bitmap.data(), bitmap.size()));
    EXPECT_EQ(received[2].rasters.at(0).pixelsPerLine, 16u);

    // A text of comments and blank lines is an empty script: recognised, nothing sent.
    log->Clear();
    const std::string comments = "# nothing to say\n\n   \n#\n";
    EXPECT_TRUE(SendData(endpoint, reinterpret_cast<const uint8_t*>(comments.data()),
                         comments.size(), log));
    EXPECT_EQ(log->texts().back(),
              L"  * Inpud data was recognized as DSL but scripting support is not enabled yet");
    // A refused bitmap goes on to the script parser without a row of its own.
    log->Clear();
    Bytes bad = bitmap;
    // Offset 28 holds the bits-per-pixel field, so this bitmap is refused; the log then has only
    // its Processing row and the status request count stays at 3.
    bad[28] = 4; // four bits a pixel
    EXPECT_FALSE(SendData(endpoint, bad.data(), bad.size(), log));
    EXPECT_EQ(log->texts().size(), 1u);
    EXPECT_EQ(sim.stats().statusRequests, 3u);
}

TEST_F(SendFixture, BitmapWithoutPixelsPollsThePrinterAndWritesNothing) {
    const Bytes empty = test::MakeBitmap(20, 0, 1, {});
    // An empty bitmap still counts as handled: the lock is taken and the printer polled, but no
    // job bytes follow.
    EXPECT_TRUE(SendData(endpoint, empty.data(), empty.size(), log));
    EXPECT_EQ(log->texts().back(), L"  * Dispatching bitmap file");
    EXPECT_EQ(sim.stats().statusRequests, 1u); // the lock was taken and readiness polled
    EXPECT_EQ(sim.stats().bytesReceived, 3u);  // the status request and nothing else
    EXPECT_EQ(sim.stats().jobs, 0u);
}

TEST_F(SendFixture, FileOfExactlyTheLimitIsSentAndOneMoreByteIsRefused) {
    const auto atLimit = dir / "limit.opl";
    // kSendFileLimit - 2 bytes give 2097151 pairs; the closing 1B 51 makes 2097152 commands in
    // 4194304 bytes, exactly the limit.
    Bytes big = RepeatedCommands(kSendFileLimit - 2);
    big.push_back(0x1B);
    big.push_back(0x51); // ends the job
    test::WriteFileBytes(atLimit, big);
    ASSERT_TRUE(SendFile(endpoint, test::WidePath(atLimit), log));
    ASSERT_TRUE(WaitForJobs(sim, 1));
    EXPECT_EQ(sim.jobs().at(0).raw.size(), kSendFileLimit);
    EXPECT_EQ(log->texts().at(2), L"  * Dispatching OPL file (2097152 commands, 4194304 bytes total)");

    log->Clear();
    const auto over = dir / "over.opl";
    // One byte over is refused after the Processing row, and the error row carries the size,
    // 4194305.
    test::WriteFileBytes(over, RepeatedCommands(kSendFileLimit + 1));
    EXPECT_FALSE(SendFile(endpoint, test::WidePath(over), log));
    const std::wstring wover = test::WidePath(over);
    EXPECT_EQ(log->rows(), (std::vector<LogRow>{
                               {LogLevel::Info, fmt::format(L"Processing {}...", wover)},
                               {LogLevel::Error, fmt::format(L"File size too large (4194305): {}", wover)},
                           }));
}

TEST_F(SendFixture, FileProblemsAreLoggedNotThrown) {
    // An empty file, a missing one and a folder each fail with two rows, Processing then an error,
    // and nothing is written to the printer.
    const auto empty = dir / "empty.bin";
    test::WriteFileBytes(empty, {});
    const auto missing = dir / "missing.bin";
    EXPECT_FALSE(SendFile(endpoint, test::WidePath(empty), log));
    EXPECT_FALSE(SendFile(endpoint, test::WidePath(missing), log));
    EXPECT_FALSE(SendFile(endpoint, test::WidePath(dir.path()), log)); // a folder has no file size
    const auto rows = log->rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1], (LogRow{LogLevel::Error, L"File is empty: " + test::WidePath(empty)}));
    EXPECT_EQ(rows[3], (LogRow{LogLevel::Error, L"Cant read file: " + test::WidePath(missing)}));
    EXPECT_EQ(rows[5].text, L"Cant read file: " + test::WidePath(dir.path()));
    EXPECT_EQ(sim.stats().bytesReceived, 0u);
}

TEST_F(SendFixture, DataThatIsNotRecognisedWritesOnlyTheProcessingRows) {
    // A fixed seed keeps the noise the same on every run.
    std::mt19937 rng(7);
    Bytes noise(4096);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(rng());
    noise[0] = 'Q'; // surely not ESC
    const Bytes threeCommands{0x1B, 0x40, 0x1B, 0x45, 0x1B, 0x51};
    const Bytes strayByte{0x1B, 0x40, 0x1B, 0x45, 0x1B, 0x51, 0x1B, 0x40, 0x00};
    // Each buffer, including two made only of commands, is refused with just its Processing row
    // and no bytes sent.
    for (const Bytes* data : std::vector<const Bytes*>{&noise, &threeCommands, &strayByte}) {
        log->Clear();
        EXPECT_FALSE(SendData(endpoint, data->data(), data->size(), log));
        EXPECT_EQ(log->texts(),
                  std::vector<std::wstring>{fmt::format(L"Processing {} bytes of data...", data->size())});
    }
    EXPECT_EQ(sim.stats().bytesReceived, 0u);
}

TEST_F(SendFixture, LabelsTooLargeForAnySurfaceAreRefusedAndNothingIsSent) {
    common::DriverSettings at300;
    at300.Resolution = 300;
    common::DriverSettings offset = at300;
    // The offset is counted into the size checked against the limit, so a 104-pixel box becomes
    // 60104 pixels wide.
    offset.OffsetX = 60000;
    const std::string wide = "^XA^FO0,0^GB40000,10,3^FS^XZ";
    const std::string box = "^XA^FO0,0^GB100,100,100^FS^XZ";
    const struct {
        const std::string& zpl;
        const common::DriverSettings& settings;
        const wchar_t* row;
    } cases[] = {
        {wide, at300, L"  * ZPL conversion failed: label of 31497x10 pixels exceeds 3600 x 21600"},
        // With the offset: the size the backend would have been asked for.
        {box, offset, L"  * ZPL conversion failed: label of 60104x104 pixels exceeds 3600 x 21600"},
    };
    for (const auto& c : cases) {
        log->Clear();
        // A rejected job carries size 0 and leaves an error row as the last log row.
        const PreparedJob job = PrepareJob(reinterpret_cast<const uint8_t*>(c.zpl.data()),
                                           c.zpl.size(), log, &c.settings);
        EXPECT_EQ(job.kind, PreparedJob::Kind::Rejected);
        EXPECT_EQ(job.size, 0u);
        EXPECT_EQ(log->rows().back(), (LogRow{LogLevel::Error, c.row}));
    }
    // Sent, it never reaches the printer.
    log->Clear();
    // A label rejected during preparation is refused before the lock or printer is touched: no
    // status request, no bytes.
    EXPECT_FALSE(SendData(endpoint, reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), log));
    EXPECT_EQ(log->rows().size(), 2u);
    EXPECT_EQ(log->rows().back().level, LogLevel::Error);
    EXPECT_EQ(sim.stats().statusRequests, 0u);
    EXPECT_EQ(sim.stats().bytesReceived, 0u);
}

TEST_F(SendFixture, BadBufferIsRefused) {
    // A null buffer is logged as the address 00000000 followed by the length.
    EXPECT_FALSE(SendData(endpoint, nullptr, 10, log));
    EXPECT_EQ(log->rows().back(), (LogRow{LogLevel::Error, L"  * Bad input data: 00000000-10"}));
    const uint8_t one = 0x1B;
    EXPECT_FALSE(SendData(endpoint, &one, 0, log));
    EXPECT_EQ(log->rows().back().text,
              fmt::format(L"  * Bad input data: {:08X}-0", reinterpret_cast<uintptr_t>(&one)));
    // The length is checked against the limit before the buffer is read, so a one-byte buffer with
    // a huge length is safe to pass here.
    EXPECT_FALSE(SendData(endpoint, &one, kSendFileLimit + 1, log)); // never read: refused first
    // "-4194305" is 8 characters long, so this checks the row ends with the refused length.
    EXPECT_EQ(log->rows().back().text.find(L"-4194305"), log->rows().back().text.size() - 8);
}

TEST_F(SendFixture, UnreachablePrinterFailsWithTheTransportText) {
    PrinterEndpoint nowhere = endpoint;
    nowhere.address = L"/nonexistent/usb/lp9";
    const Bytes job = BuildOneLabelJob({{0xFF}});
    // The transport's error text follows the "File send failed: " prefix in the log row.
    EXPECT_FALSE(DispatchToPrinter(nowhere, job.data(), job.size(), log));
    EXPECT_EQ(log->rows().back().level, LogLevel::Error);
    EXPECT_EQ(log->rows().back().text.rfind(
                  L"File send failed: Unable to open USB device for writing", 0),
              0u)
        << common::ToUtf8(log->rows().back().text);
    // The lock was released: the same key can be taken at once.
    EXPECT_NO_THROW(PrinterSync(nowhere.lockKey, 0));
}

struct BusyPrinter : SendFixture {
    BusyPrinter() : SendFixture(Options()) {}
    static sim::SimOptions Options() {
        sim::SimOptions o;
        // With busyCount at 100 the printer stays busy for longer than the dispatch polls.
        o.busyCount = 100;
        return o;
    }
};

TEST_F(BusyPrinter, StaysBusyAfterFivePolls) {
    const Bytes job = BuildOneLabelJob({{0xFF}});
    // Dispatch gives up after five status requests, logging the printer state PrSt=4, and sends no
    // job.
    EXPECT_FALSE(DispatchToPrinter(endpoint, job.data(), job.size(), log));
    EXPECT_EQ(log->rows().back(),
              (LogRow{LogLevel::Error, L"File send failed: Printer reports bad status. PrSt=4"}));
    EXPECT_EQ(sim.stats().statusRequests, 5u);
    EXPECT_EQ(sim.stats().jobs, 0u);
}

TEST_F(SendFixture, LockHeldByAnotherProcessFailsTheSendAndStaysWithIt) {
    const std::string key = test::UniqueName("held");
    endpoint.lockKey = common::FromUtf8(key);
    const auto ready = dir / "ready.txt";
    // The child gets the lock key, 4000 and the path of a file it writes once it holds the lock;
    // the test waits up to 30000 for that file.
    test::ChildProcess holder(TM7XX_LOCKHOLDER_PATH, {key, "4000", ready.string()}, dir / "holder.txt");
    ASSERT_TRUE(test::WaitForFile(ready, 30000)) << holder.Output();

    const Bytes job = BuildOneLabelJob({{0xFF}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DispatchToPrinter(endpoint, job.data(), job.size(), log));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The dispatch waits at least 1900 ms for the lock before it fails.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    const LogRow row = log->rows().back();
    EXPECT_EQ(row.level, LogLevel::Error);
    EXPECT_EQ(row.text.rfind(L"File send failed: ", 0), 0u) << common::ToUtf8(row.text);
    EXPECT_EQ(sim.stats().bytesReceived, 0u); // the printer was never opened

    // The holder kept the lock to its end; afterwards the send goes through.
    ASSERT_TRUE(holder.Wait(30000));
    EXPECT_EQ(holder.ExitCode(), 0) << holder.Output();
    EXPECT_TRUE(DispatchToPrinter(endpoint, job.data(), job.size(), log));
}
