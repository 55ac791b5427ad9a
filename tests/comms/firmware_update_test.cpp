// The firmware update against the simulated printer over the USB stand-in and
// loopback TCP: the blocks, the acknowledgements, the tape models' bootloader.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/text.h"
#include "comms/firmware_update.h"
#include "sim/simulator.h"
#include "tests/support/sim_printer.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
using test::Channel;
using test::ChannelName;
using Printer = test::SimPrinter;

// Fills the image with i*7 plus i>>10, truncated to a byte. Since 7*1024 is a multiple of 256, the
// first term alone repeats in every 1024-byte block; the added i>>10 raises each block by one, so
// byte 0 is 0 and byte 1024 is 1, and a block sent twice or out of order changes the image the
// simulator reports.
Bytes Image(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    return image;
}

// The message starts as "(no exception)", so one string comparison covers success and failure;
// code stays 0 unless an Exception supplies one, and progress holds every reported value in order.
struct Outcome {
    std::string message = "(no exception)";
    uint32_t code = 0;
    std::vector<uint64_t> progress;
};

// The whole update on the calling thread.
Outcome Update(const Printer& printer, const Bytes& image, bool checkBootloader,
               common::IClock& clock = common::SystemClock()) {
    // Opening the printer happens inside the try, so an open failure lands in the outcome like any
    // update error; only common::Exception is caught, anything else ends the test.
    Outcome outcome;
    try {
        auto comms = OpenPrinterComms(printer.Endpoint());
        common::UpdateFirmware(
            *comms, image.data(), image.size(), checkBootloader,
            [&](uint64_t v) { outcome.progress.push_back(v); }, clock);
    } catch (const common::Exception& e) {
        outcome.message = e.what();
        outcome.code = e.code();
    }
    return outcome;
}

sim::SimOptions Model(int model, std::function<void(sim::SimOptions&)> change = {}) {
    // Every simulated printer gets restartDelayMs 300 first; the optional change runs after, so a
    // test's knob can override the model or that delay.
    sim::SimOptions o;
    o.model = model;
    o.restartDelayMs = 300;
    if (change)
        change(o);
    return o;
}
} // namespace

class FirmwareUpdateTest : public ::testing::TestWithParam<Channel> {};

TEST_P(FirmwareUpdateTest, ImageGoesOutInTheDocumentedBlocks) {
    Printer printer(GetParam());
    const Bytes image = Image(65664);
    test::FakeClock clock;
    const Outcome outcome = Update(printer, image, true, clock);
    EXPECT_EQ(outcome.message, "(no exception)");
    // Progress runs 0 when the header is out, 128 after the first block, then one report per
    // 1024-byte block: 128 + 64*1024 = 65664, so 1152 through 65664 in 64 steps. The last value,
    // 66441, is 65664 + 777, the same offset the later tests read as a finished update.
    std::vector<uint64_t> expected{0, 128};
    for (uint64_t at = 1152; at <= 65664; at += 1024)
        expected.push_back(at);
    expected.push_back(66441);
    EXPECT_EQ(outcome.progress, expected);
    // The fake clock records one sleep of 500 and nothing else, so the update waits only once and
    // does so through the clock it is given.
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{500});
    const sim::FirmwareReport report = printer.sim.lastFirmware();
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(report.headerLength, 0);
    EXPECT_TRUE(report.image == image);
    EXPECT_EQ(printer.sim.stats().bootloaderSwitches, 0u);
    EXPECT_EQ(printer.sim.stats().protocolErrors, 0u);
}

TEST_P(FirmwareUpdateTest, TapeModelsGoThroughTheBootloader) {
    struct Case {
        int model;
        bool check;
        bool stayInApplication;
        uint32_t switches;
        std::string message;
    } cases[] = {
        {8, true, false, 1, "(no exception)"},
        {9, false, false, 0, "(no exception)"},
        {3, true, false, 0, "(no exception)"},
        {8, true, true, 1, "Device did not switch to the BL mode, senpai!"},
    };
    // 65836 bytes leave 172 after the first 128 and 64 full blocks, so the last block is short.
    const Bytes image = Image(65536 + 300);
    // Model 8 with the check switches once; model 9 without the check and model 3 with it switch
    // none; model 8 whose application never leaves fails with the message and sends no firmware
    // header at all.
    for (const Case& c : cases) {
        Printer printer(GetParam(), Model(c.model, [&](sim::SimOptions& o) {
                            o.stayInApplication = c.stayInApplication;
                        }));
        const Outcome outcome = Update(printer, image, c.check);
        EXPECT_EQ(outcome.message, c.message) << c.model << c.check;
        EXPECT_EQ(printer.sim.stats().bootloaderSwitches, c.switches) << c.model;
        if (c.message == "(no exception)") {
            const sim::FirmwareReport report = printer.sim.lastFirmware();
            EXPECT_TRUE(report.complete);
            // inBootloader must match whether a switch happened, so only model 8 takes the image
            // in its bootloader.
            EXPECT_EQ(report.inBootloader, c.switches == 1);
            EXPECT_TRUE(report.image == image);
        } else {
            EXPECT_EQ(printer.sim.stats().firmwareHeaders, 0u);
        }
    }
}

TEST_P(FirmwareUpdateTest, AcknowledgementErrors) {
    struct Case {
        std::function<void(sim::SimOptions&)> knob;
        uint32_t code;
        std::string message;
        uint64_t lastProgress;
    } cases[] = {
        {[](sim::SimOptions& o) { o.headerAckResult = 5; }, 13,
         "Sending header/128 returned error: 5", 128},
        {[](sim::SimOptions& o) { o.garbleHeaderAck = true; }, 13,
         "Incorrect response after sending the header", 128},
        {[](sim::SimOptions& o) { o.finalAckResult = 7; }, 29, "Sending firmware returned error: 7",
         70000},
        {[](sim::SimOptions& o) { o.garbleFinalAck = true; }, 29,
         "Incorrect response after sending the firmware", 70000},
    };
    // Header failures end with code 13 and the last report at 128; final-acknowledgement failures
    // end with code 29 after all 70000 bytes went out, so the last report is the image size, never
    // size plus 777.
    const Bytes image = Image(70000);
    for (const Case& c : cases) {
        Printer printer(GetParam(), Model(1, c.knob));
        test::FakeClock clock;
        const Outcome outcome = Update(printer, image, true, clock);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.code, c.code);
        ASSERT_FALSE(outcome.progress.empty());
        EXPECT_EQ(outcome.progress.back(), c.lastProgress);
    }
}

// A printer that goes away in the middle of the image ends the update with an
// error, not a hang or a success.
TEST_P(FirmwareUpdateTest, ConnectionDroppedMidImageFails) {
    // The simulated printer drops the connection after 20000 bytes, partway through the 70000-byte
    // image.
    Printer printer(GetParam(), Model(1, [](sim::SimOptions& o) { o.dropAfterBytes = 20000; }));
    test::FakeClock clock;
    const Outcome outcome = Update(printer, Image(70000), true, clock);
    // Over USB the write itself fails with a fixed message; over TCP the failing call varies, so
    // only some error is required.
    if (GetParam() == Channel::Usb)
        EXPECT_EQ(outcome.message, "Unable to write data to UsbPrint device");
    else // a send refused, or the final read finding the socket closed: buffers decide
        EXPECT_NE(outcome.message, "(no exception)");
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_NE(outcome.progress.back(), 70000u + 777u); // never the finished report
    EXPECT_FALSE(printer.sim.lastFirmware().complete);
}

TEST_P(FirmwareUpdateTest, UpdaterThreadReportsTheEndAndRefusesASecondStart) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<uint64_t> seen;
        // Records each report and wakes the test, then blocks until open is set; the wait releases
        // the mutex, so the test can lock it and open the gate. Once open stays true, later
        // reports pass straight through.
        static bool Callback(uint64_t v, void* context) {
            auto* g = static_cast<Gate*>(context);
            std::unique_lock<std::mutex> lock(g->mutex);
            g->seen.push_back(v);
            g->changed.notify_all();
            // Held at the first report, so the test sees the update running.
            g->changed.wait(lock, [g] { return g->open; });
            return true;
        }
    };
    // Model 2 answers the final acknowledgement with result 9, so the run ends in the code-29
    // failure checked below.
    Printer printer(GetParam(), Model(2, [](sim::SimOptions& o) { o.finalAckResult = 9; }));
    const Bytes image = Image(65536);
    Gate gate;
    common::FirmwareUpdater updater(printer.Endpoint());
    updater.StartUpdate(image.data(), image.size(), true, &Gate::Callback, &gate);
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        // Waiting for the first report proves the thread is inside the update before the second
        // start is tried.
        gate.changed.wait(lock, [&] { return !gate.seen.empty(); });
    }
    EXPECT_TRUE(updater.IsRunning());
    try {
        // Same arguments, same updater: refused while the first run is still held at its gate.
        updater.StartUpdate(image.data(), image.size(), true, &Gate::Callback, &gate);
        ADD_FAILURE() << "a second start was taken";
    } catch (const common::Exception& e) {
        EXPECT_STREQ(e.what(), "Update has been started already");
    }
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    // The 60000 bound means a hung thread fails the test instead of blocking it.
    ASSERT_TRUE(updater.WaitForEnd(60000));
    EXPECT_FALSE(updater.IsRunning());
    EXPECT_EQ(updater.errorCode(), 29u);
    EXPECT_EQ(updater.errorText(), L"Sending firmware returned error: 9");
    // 65536 + 777 is the same end value a successful run leaves in progress() below.
    EXPECT_EQ(gate.seen.back(), 65536u + 777u);
    EXPECT_EQ(updater.progress(), 65536u); // the end of a failed update goes to the callback only

    // Once ended, the next update may start; this one succeeds.
    gate.seen.clear();
    Printer good(GetParam(), Model(2));
    common::FirmwareUpdater second(good.Endpoint());
    // The same gate serves again: open is still true, so the callback never blocks on this run.
    second.StartUpdate(image.data(), image.size(), true, &Gate::Callback, &gate);
    ASSERT_TRUE(second.WaitForEnd(60000));
    EXPECT_EQ(second.errorCode(), 0u);
    EXPECT_TRUE(second.errorText().empty());
    EXPECT_EQ(second.progress(), 65536u + 777u);
}

TEST_P(FirmwareUpdateTest, SendDuringAnUpdateFindsThePrinterBusyAndTheImageStaysIntact) {
    // The updater thread is held at its first report (the header is out), with
    // the printer lock taken.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false, reported = false;
        static bool Callback(uint64_t, void* context) {
            auto* g = static_cast<Gate*>(context);
            std::unique_lock<std::mutex> lock(g->mutex);
            g->reported = true;
            g->changed.notify_all();
            g->changed.wait(lock, [g] { return g->open; });
            return true;
        }
    };
    Printer printer(GetParam(), Model(1));
    const Bytes image = Image(65536 + 5000);
    Gate gate;
    common::FirmwareUpdater updater(printer.Endpoint());
    updater.StartUpdate(image.data(), image.size(), true, &Gate::Callback, &gate);
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.reported; });
    }
    auto log = std::make_shared<test::RecordingLogger>();
    const Bytes job = BuildOneLabelJob({{0xFF, 0x00}});
    // The send fails while the updater thread is held, and the last log row names the 2000 ms wait
    // for the printer's lock.
    EXPECT_FALSE(DispatchToPrinter(printer.Endpoint(), job.data(), job.size(), log));
    ASSERT_FALSE(log->rows().empty());
    EXPECT_EQ(common::ToUtf8(log->rows().back().text),
              "File send failed: The printer is busy with another conversation (its lock stayed "
              "taken for 2000 ms)");
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(updater.WaitForEnd(60000));
    EXPECT_EQ(updater.errorCode(), 0u) << common::ToUtf8(updater.errorText());
    // After the gate opens the update completes and the image matches byte for byte, so the
    // refused send wrote nothing into it.
    EXPECT_TRUE(printer.sim.lastFirmware().complete);
    EXPECT_EQ(printer.sim.lastFirmware().image, image);
}

// A stop asked for between blocks ends the update there: no further block
// goes out, and the message says how far it got. Once the last block is out
// the update finishes whatever is asked.
TEST_P(FirmwareUpdateTest, AStopRequestEndsTheUpdateBetweenBlocks) {
    Printer printer(GetParam());
    const Bytes image = Image(65664);
    test::FakeClock clock;
    std::vector<uint64_t> progress;
    std::string message = "(no exception)";
    try {
        auto comms = OpenPrinterComms(printer.Endpoint());
        // The stop predicate turns true once the last report reaches 2176, which is 128 + 2*1024;
        // the update checks it between blocks and throws FirmwareStopped, leaving four reports.
        common::UpdateFirmware(
            *comms, image.data(), image.size(), true, [&](uint64_t v) { progress.push_back(v); },
            clock, [&] { return !progress.empty() && progress.back() >= 2176; });
    } catch (const common::FirmwareStopped& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "The update was stopped after 2176 of the image's 65664 bytes");
    EXPECT_EQ(progress, (std::vector<uint64_t>{0, 128, 1152, 2176}));
    // The simulator counts no firmware update for the stopped run.
    EXPECT_EQ(printer.sim.stats().firmwareUpdates, 0u);
}

// Each parameterized test runs once per channel, named by ChannelName.
INSTANTIATE_TEST_SUITE_P(Channels, FirmwareUpdateTest,
                         ::testing::Values(Channel::Usb, Channel::Tcp), ChannelName);

TEST(FirmwareUpdaterTest, RefusesBadModelsAndImages) {
    // Models 0 and 10 are refused in the constructor, before any device is touched.
    for (int model : {0, 10})
        EXPECT_THROW(common::FirmwareUpdater(model, L"/nonexistent/lp0"), common::Exception)
            << model;
    common::FirmwareUpdater updater(1, L"/nonexistent/usb/lp9");
    // 65535 is one byte below the smallest size accepted later, 0x1000001 lies above 0x1000000,
    // and a null pointer with a valid size fails the same way; all three throw from StartUpdate
    // itself, on the calling thread.
    const Bytes small(65535), large(0x1000001);
    for (const auto& [data, size] :
         {std::pair{small.data(), small.size()}, std::pair{large.data(), large.size()},
          std::pair<const uint8_t*, size_t>{nullptr, 65536}}) {
        try {
            updater.StartUpdate(data, size, true, nullptr, nullptr);
            ADD_FAILURE() << size;
        } catch (const common::Exception& e) {
            EXPECT_STREQ(e.what(), "FW binary is probably incorrect");
        }
    }
    // 65,536 bytes are taken; this printer cannot be opened, which the thread reports.
    const Bytes smallest(65536);
    updater.StartUpdate(smallest.data(), smallest.size(), true, nullptr, nullptr);
    ASSERT_TRUE(updater.WaitForEnd(60000));
    EXPECT_EQ(updater.errorText().rfind(L"Unable to open USB device for writing", 0), 0u)
        << common::ToUtf8(updater.errorText());
    // An open failure carries text but leaves errorCode 0, unlike the acknowledgement errors
    // above.
    EXPECT_EQ(updater.errorCode(), 0u);
}

TEST(FirmwareUpdaterTest, TinyImageAndHeaderLength) {
    try {
        // The path cannot be opened, yet the error is about size, so the size check runs before
        // the printer is opened; 128 bytes give code 1462.
        common::UpdateFirmware(1, L"/nonexistent/usb/lp9", Bytes(128).data(), 128, true, {});
        ADD_FAILURE();
    } catch (const common::Exception& e) {
        EXPECT_STREQ(e.what(), "Binary size too small");
        EXPECT_EQ(e.code(), 1462u);
    }
    // Byte 2 of the header request is 255 for a length of 251 and 0 from 252; 65536 gives the
    // whole six-byte request.
    EXPECT_EQ(common::FirmwareHeaderRequest(251)[2], 255);
    EXPECT_EQ(common::FirmwareHeaderRequest(252)[2], 0);
    EXPECT_EQ(common::FirmwareHeaderRequest(65536),
              (std::array<uint8_t, 6>{0x1B, 0x52, 0, 0x01, 0x00, 0xF1}));
}
