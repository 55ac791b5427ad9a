/*
 * Tests the transport helpers through ScriptedComms, a scripted device that records every write
 * and read request with its length and timeout. Its msPerRequest setting controls how much of a
 * time budget each request uses. The tests cover how WriteAll and ReadExact split a transfer into
 * requests and how the budget shrinks from one request to the next. They also check the exact
 * timeout texts, the argument checks and the read-ahead buffer, and a last test checks the TCP
 * transport's defaults.
 */
#include <gtest/gtest.h>

#include "comms/printer_comms.h"
#include "tests/support/test_support.h"

using namespace orva;
using common::TmException;
using test::FakeClock;
using test::ScriptedComms;

namespace {
// Returns the text of a TmException thrown by f, or "(no exception)" when f returns normally; any
// other exception type escapes to gtest and fails the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TmException& e) {
        return e.what();
    }
    return "(no exception)";
}
} // namespace

// The second constructor argument caps each request at 4096 bytes, so 10000 bytes go out as 4096 +
// 4096 + 1808, in order and unchanged.
TEST(TransportHelpersTest, WritesGoOutInPiecesOf4096) {
    FakeClock clock;
    ScriptedComms comms(1, 4096, clock);
    std::vector<uint8_t> data(10000, 0x5A);
    EXPECT_EQ(comms.WriteAll(data.data(), data.size(), 10000), 10000u);
    ASSERT_EQ(comms.writeRequests.size(), 3u);
    EXPECT_EQ(comms.writeRequests[0].length, 4096u);
    EXPECT_EQ(comms.writeRequests[1].length, 4096u);
    EXPECT_EQ(comms.writeRequests[2].length, 1808u);
    EXPECT_EQ(comms.written, data);
}

// The first request asks for all 34 bytes with the full 1000 ms. After it returns 20 bytes and
// costs 300 ms, the second asks only for the missing 14 bytes with the 700 ms that are left.
TEST(TransportHelpersTest, EachRequestGetsTheBudgetThatIsLeft) {
    FakeClock clock;
    ScriptedComms comms(1, 0, clock);
    comms.msPerRequest = 300;
    comms.QueueRead(std::vector<uint8_t>(20, 1));
    comms.QueueRead(std::vector<uint8_t>(14, 2));
    uint8_t buffer[34];
    comms.ReadExact(buffer, sizeof buffer, 1000);
    ASSERT_EQ(comms.readRequests.size(), 2u);
    EXPECT_EQ(comms.readRequests[0].length, 34u);
    EXPECT_EQ(comms.readRequests[0].timeout, 1000u);
    EXPECT_EQ(comms.readRequests[1].length, 14u);
    EXPECT_EQ(comms.readRequests[1].timeout, 700u);
}

// A zero budget throws before any request is made.
TEST(TransportHelpersTest, SpentBudgetsThrowTheTimeOutTexts) {
    FakeClock clock;
    ScriptedComms comms(1, 0, clock);
    const uint8_t request[3] = {0x1B, 0x41, 0x01};
    EXPECT_EQ(MessageOf([&] { comms.WriteAll(request, 3, 0); }), "Write timeout. Written 0 of 3 bytes");
    EXPECT_TRUE(comms.writeRequests.empty()); // the device was never touched

    comms.msPerRequest = 400;
    comms.maxWrite = 1; // a device that takes one byte per request
    // The budget is checked before each request, so 1000, 600 and 200 ms are left at the three
    // requests and all three run, even though together they take 1200 ms.
    EXPECT_EQ(comms.WriteAll(request, 3, 1000), 3u); // 400 ms per byte fits in 1000
    // With 700 ms, 300 ms are left before the second request and nothing before the third, so two
    // bytes go out.
    EXPECT_EQ(MessageOf([&] { comms.WriteAll(request, 3, 700); }), "Write timeout. Written 2 of 3 bytes");

    comms.QueueRead({1, 2, 3, 4, 5});
    uint8_t buffer[32];
    // Only 5 bytes are queued, so the read gives up with the count reached so far in its text.
    EXPECT_EQ(MessageOf([&] { comms.ReadAll(buffer, 32, 1000); }), "Read timeout. Read 5 of 32 bytes");
    // Counts beyond 2^31 read as what they are (a spent budget touches no byte).
    EXPECT_EQ(MessageOf([&] { comms.ReadAll(buffer, 3000000000u, 0); }),
              "Read timeout. Read 0 of 3000000000 bytes");
    // The write text prints the count in full, the same way as the read text above.
    EXPECT_EQ(MessageOf([&] { comms.WriteAll(request, 3000000000u, 0); }),
              "Write timeout. Written 0 of 3000000000 bytes");
}

// WriteSome and ReadAll return 0 for a null buffer, while the other helpers throw. No call here
// reaches the device.
TEST(TransportHelpersTest, ArgumentChecks) {
    FakeClock clock;
    ScriptedComms comms(1, 0, clock);
    EXPECT_EQ(comms.WriteSome(nullptr, 5, 100), 0u);
    EXPECT_EQ(comms.ReadAll(nullptr, 5, 100), 0u);
    EXPECT_EQ(MessageOf([&] { comms.WriteBuffer({}, 100); }), "Offset/length is larger than provided buffer");
    EXPECT_EQ(MessageOf([&] { comms.ReadExact(nullptr, 4, 100); }), "Invalid argument to the function");
    uint8_t b;
    EXPECT_EQ(MessageOf([&] { comms.ReadExact(&b, 0, 100); }), "Invalid argument to the function");
    EXPECT_EQ(MessageOf([&] { comms.ReadBytes(0, 100); }), "Invalid argument to the function");
    EXPECT_TRUE(comms.writeRequests.empty());
    EXPECT_TRUE(comms.readRequests.empty());
}

// SetBufferedRead returns the read-ahead size. ReadBytes(3) makes one 4096-byte request, hands out
// 3 bytes and keeps the other 7 for the next call.
TEST(TransportHelpersTest, BufferedReadsKeepWhatWasReadAhead) {
    FakeClock clock;
    ScriptedComms comms(1, 4096, clock);
    EXPECT_EQ(comms.SetBufferedRead(true), 4096u);
    EXPECT_TRUE(comms.bufferedMode());
    comms.QueueRead({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(comms.ReadBytes(3, 1000), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(comms.readRequests.size(), 1u);
    EXPECT_EQ(comms.readRequests[0].length, 4096u);
    EXPECT_EQ(comms.bufferedCount(), 7u);
    EXPECT_EQ(comms.ReadBytes(7, 1000), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(comms.readRequests.size(), 1u); // served from the buffer

    comms.QueueRead({11, 12});
    comms.QueueRead({13});
    // The buffer is empty here, so the 3 bytes are gathered from two device replies of 2 bytes and
    // 1 byte.
    EXPECT_EQ(comms.ReadBytes(3, 1000), (std::vector<uint8_t>{11, 12, 13}));
    // Turning buffering off still reports 4096 and empties the buffer.
    EXPECT_EQ(comms.SetBufferedRead(false), 4096u);
    EXPECT_FALSE(comms.bufferedMode());
    EXPECT_EQ(comms.bufferedCount(), 0u);
}

// The TCP transport refuses read-ahead by returning 0, is not open after construction, and uses
// port 9100 when none is given.
TEST(TransportHelpersTest, TcpOffersNoReadAhead) {
    common::TcpPrinterComms tcp(1, L"127.0.0.1", false);
    EXPECT_EQ(tcp.SetBufferedRead(true), 0u);
    EXPECT_FALSE(tcp.bufferedMode());
    EXPECT_FALSE(tcp.IsOpen());
    EXPECT_EQ(tcp.port(), 9100);
}
