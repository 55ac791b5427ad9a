// The transports against the simulator over real channels: the USB stand-in
// (a pty on Linux, a named pipe on Windows) and loopback TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "common/text.h"
#include "comms/printer_status.h"
#include "comms/socket.h"
#include "sim/simulator.h"
#include "tests/support/sim_printer.h"
#include "tests/support/test_support.h"

using namespace orva;
using common::TmException;

namespace {
using test::Channel;
using test::ChannelName;
using Printer = test::SimPrinter;

// Runs f and returns the what() text of a common::Exception thrown from it, or the fixed marker
// "(no exception)" when f returns normally. Other exception types pass through. The connect test
// compares against the same marker to tell a successful open from a failed one.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const common::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Starts from default-constructed SimOptions and lets the lambda change only the fields a test
// cares about, so every other option keeps its default.
sim::SimOptions With(std::function<void(sim::SimOptions&)> change) {
    sim::SimOptions o;
    change(o);
    return o;
}
} // namespace

// Parameterised on the channel, so each TEST_P below runs once per value given to
// INSTANTIATE_TEST_SUITE_P.
class TransportTest : public ::testing::TestWithParam<Channel> {};

TEST_P(TransportTest, StatusInEveryFormAndLayout) {
    // Each case pairs a model with a status layout. The simulator gets the same ready status, SKU
    // and error code every time, so only the encoding changes and the decoded block must come out
    // the same.
    struct Case {
        int model;
        sim::StatusLayout layout;
    } cases[] = {{1, sim::StatusLayout::Tagged},
                 {1, sim::StatusLayout::Plain},
                 {4, sim::StatusLayout::Tagged},
                 {6, sim::StatusLayout::Plain}};
    for (const Case& c : cases) {
        // A fresh simulated printer per case keeps one case's connection and counters out of the
        // next.
        Printer printer(GetParam(), With([&](sim::SimOptions& o) {
                            o.model = c.model;
                            o.layout = c.layout;
                            o.readyStatus = 3;
                            o.sku = "TM-SKU-42";
                            o.errorCode = 0x01020304;
                        }));
        auto comms = printer.Open();
        const common::StatusBlock block = common::QueryStatus(*comms);
        // The block must report tagged exactly when the simulator was told to use the tagged
        // layout, and the fields must decode the same from either layout.
        EXPECT_EQ(block.IsTagged(), c.layout == sim::StatusLayout::Tagged);
        EXPECT_EQ(block.status(), 3);
        EXPECT_EQ(block.sku(), "TM-SKU-42");
        EXPECT_EQ(block.error(), 0x01020304u);
    }
}

TEST_P(TransportTest, ReadinessWaitsOutABusyPrinter) {
    // The simulator answers busy to the first two status requests. The third request finds it
    // ready, so the wait returns without throwing and the simulator counts 3 status requests.
    Printer printer(GetParam(), With([](sim::SimOptions& o) { o.busyCount = 2; }));
    auto comms = printer.Open();
    EXPECT_NO_THROW(common::WaitUntilReady(*comms, 5, 20));
    EXPECT_EQ(printer.sim.stats().statusRequests, 3u);
}

TEST_P(TransportTest, LargeWriteArrivesIntact) {
    Printer printer(GetParam());
    std::vector<std::vector<uint8_t>> lines(4000, std::vector<uint8_t>(100));
    for (size_t y = 0; y < lines.size(); ++y)
        for (size_t x = 0; x < 100; ++x)
            lines[y][x] = static_cast<uint8_t>(y * 31 + x);
    const Bytes job = BuildOneLabelJob(std::move(lines));
    auto comms = printer.Open();
    comms->WriteAll(job.data(), job.size(), 10000);
    // Closing ends the stream. The loop then polls up to 500 times at 10 ms, about 5 s in all,
    // until the simulator has recorded a job.
    comms->Close();
    for (int i = 0; i < 500 && printer.sim.stats().jobs == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(printer.sim.jobs().size(), 1u);
    // The simulator must have stored the job byte for byte as it was built.
    EXPECT_EQ(printer.sim.jobs()[0].raw, job);
}

TEST_P(TransportTest, StalledPrinterEndsInTheTimeOutWithinItsBudget) {
    // A stalled simulator takes the request but never answers, so the 32-byte read can only end in
    // its 300 ms timeout.
    Printer printer(GetParam(), With([](sim::SimOptions& o) { o.stall = true; }));
    auto comms = printer.Open();
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t reply[32];
    const std::string shortMessage = MessageOf([&] {
        comms->WriteAll(common::kStatusRequest.data(), 3, 300);
        comms->ReadAll(reply, sizeof reply, 300);
    });
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // Each channel reports the timeout in its own words, so the expected text depends on the
    // parameter.
    if (GetParam() == Channel::Usb) {
        EXPECT_EQ(shortMessage, "Unable to read data from USB device, timeout");
    } else {
        EXPECT_EQ(shortMessage, "Read timeout. Read 0 of 32 bytes");
    }
    // The lower bound sits 50 ms under the 300 ms budget and shows that the read really waited.
    // The upper bound shows that it did not hang.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
}

// ChannelName turns each Channel value into the name of its test instance.
INSTANTIATE_TEST_SUITE_P(Channels, TransportTest, ::testing::Values(Channel::Usb, Channel::Tcp),
                         ChannelName);

TEST(UsbTransportTest, MissingDeviceCannotBeOpened) {
    // The two-argument constructor opens at once, so a missing path throws from the constructor
    // itself.
    const std::string missing =
        MessageOf([] { common::UsbPrinterComms(1, L"/nonexistent/usb/lp7"); });
    EXPECT_EQ(missing.rfind("Unable to open USB device for writing", 0), 0u) << missing;
#if !defined(_WIN32)
    // The path and the system's reason, so that "Permission denied" on
    // /dev/usb/lp0 is seen for what it is.
    EXPECT_EQ(missing, "Unable to open USB device for writing: /nonexistent/usb/lp7: No such file "
                       "or directory");
#endif
    // With false as the third argument the constructor does not open. No exception comes, the
    // transport reports closed, and Close on it must be harmless.
    common::UsbPrinterComms closed(1, L"/nonexistent/usb/lp7", false);
    EXPECT_FALSE(closed.IsOpen());
    closed.Close(); // closing a closed transport does nothing
}

TEST(TcpTransportTest, RefusedAndVanishedPeers) {
    // A port nobody listens on: take a free one and close it again.
    uint32_t error = 0;
    // Startup must succeed before any other net call. Port 0 lets the system pick a free port, and
    // LocalPort reads it back. Closing the probe leaves a port with no listener, so the connect is
    // refused.
    ASSERT_TRUE(net::Startup(&error));
    net::SocketHandle probe = net::Listen("127.0.0.1", 0, &error);
    const uint16_t port = net::LocalPort(probe);
    net::Close(probe);
    const std::string refused =
        MessageOf([&] { common::TcpPrinterComms(1, L"127.0.0.1", true, port); });
    // The text must start with the fixed prefix and carry something after it, namely the reason
    // for the failure.
    EXPECT_EQ(refused.rfind("OpenSocket for 127.0.0.1 failed: ", 0), 0u) << refused;
    EXPECT_GT(refused.size(), std::string("OpenSocket for 127.0.0.1 failed: ").size());

    // The printer goes away in the middle of a conversation.
    sim::PrinterSimulator sim;
    auto server = sim::StartTcpServer(sim, "127.0.0.1", 0);
    // Endpoint text ends in ":port". The port is taken after the last colon, which also works for
    // a bracketed IPv6 address.
    const std::string ep = server->Endpoint();
    common::TcpPrinterComms comms(1, L"127.0.0.1", true,
                                  static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1))));
    // One successful status exchange shows the conversation works before the server is taken away.
    EXPECT_EQ(common::QueryStatus(comms).status(), 0);
    // Stopping and destroying the server closes its end. The next read must then fail with the
    // closed-socket text.
    server->Stop();
    server.reset();
    uint8_t b[32];
    EXPECT_EQ(MessageOf([&] { comms.ReadAll(b, 32, 2000); }), "Attempt to read closed socket");
    // Pairs the Startup call at the top of the test.
    net::Cleanup();
}

TEST(TcpTransportTest, ListenerThatNeverAcceptsEndsTheConnectWithinItsBudget) {
    uint32_t error = 0;
    ASSERT_TRUE(net::Startup(&error));
    // A queue of one waiting connection: once it is full, the next connect hangs.
    net::SocketHandle listener = net::Listen("127.0.0.1", 0, &error, 0);
    ASSERT_NE(listener, net::kInvalidSocket);
    const uint16_t port = net::LocalPort(listener);
    std::vector<std::unique_ptr<common::TcpPrinterComms>> queued;
    std::string message = "(no exception)";
    auto took = std::chrono::steady_clock::duration::zero();
    // Opens up to 16 connections, each with a 400 ms connect budget, and stops at the first that
    // throws. Opened ones are kept in queued so they stay in the backlog. took holds only the last
    // attempt's time.
    for (int i = 0; i < 16 && message == "(no exception)"; ++i) {
        // false defers the connect until Open, so SetConnectTimeout can be applied first.
        auto comms = std::make_unique<common::TcpPrinterComms>(1, L"127.0.0.1", false, port);
        comms->SetConnectTimeout(400);
        const auto t0 = std::chrono::steady_clock::now();
        message = MessageOf([&] { comms->Open(); });
        took = std::chrono::steady_clock::now() - t0;
        queued.push_back(std::move(comms));
    }
    EXPECT_EQ(message.rfind("OpenSocket for 127.0.0.1 failed: ", 0), 0u) << message;
    // The failing connect must have waited about its 400 ms budget, with 50 ms of slack below, and
    // ended well before 3 s.
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    net::Close(listener); // the queued connections are reset and close at once
    queued.clear();
    net::Cleanup();
}

TEST(TcpTransportTest, AddressesGoThroughTheResolver) {
    sim::PrinterSimulator sim;
    auto server = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const std::string ep = server->Endpoint();
    const auto port = static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1)));
    // The IPv4-mapped form reaches the IPv4 host it names, and only that host.
    for (const wchar_t* reaches : {L"::ffff:127.0.0.1", L"localhost"}) {
        common::TcpPrinterComms comms(1, reaches, true, port);
        EXPECT_EQ(common::QueryStatus(comms).status(), 0) << common::ToUtf8(reaches);
    }
    const std::string mapped =
        MessageOf([&] { common::TcpPrinterComms(1, L"::ffff:127.0.0.9", true, port); });
    EXPECT_EQ(mapped.rfind("OpenSocket for ::ffff:127.0.0.9 failed: ", 0), 0u) << mapped;
    // Text the resolver does not take (no host name has a blank) connects nowhere.
    const std::string bad =
        MessageOf([&] { common::TcpPrinterComms(1, L"not a host", true, port); });
    // A resolver failure is reported inside the same "OpenSocket ... failed:" message, followed by
    // its own cause.
    EXPECT_EQ(bad.rfind("OpenSocket for not a host failed: cannot resolve the address: ", 0), 0u)
        << bad;
}

TEST(TcpTransportTest, Ipv6Loopback) {
    sim::PrinterSimulator sim;
    std::unique_ptr<sim::SimServer> server;
    // Starting on ::1 throws where the machine has no IPv6 loopback. The test then skips instead
    // of failing, and GTEST_SKIP leaves the test body.
    try {
        server = sim::StartTcpServer(sim, "::1", 0);
    } catch (const common::Exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    const std::string ep = server->Endpoint(); // "[::1]:port"
    common::TcpPrinterComms comms(1, L"::1", true,
                                  static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1))));
    EXPECT_EQ(common::QueryStatus(comms).status(), 0);
}

TEST(UsbTransportTest, PrinterThatStopsTakingBytesEndsInTheWriteTimeOut) {
    test::DeafStandIn deaf;
    common::UsbPrinterComms comms(1, common::FromUtf8(deaf.Endpoint()));
    // 4 << 20 is 4,194,304 bytes of 0x5A.
    std::vector<uint8_t> job(4 << 20, 0x5A); // more than any pipe or pty buffer holds
    const auto t0 = std::chrono::steady_clock::now();
    // Either the request that finds no room times out, or (when the last bytes
    // that fitted went in just before the end) the helper's budget runs out.
    const std::string message = MessageOf([&] { comms.WriteAll(job.data(), job.size(), 400); });
    EXPECT_TRUE(message == "Unable to write data to USB device, timeout" ||
                message.rfind("Write timeout. Written ", 0) == 0)
        << message;
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // Whichever of the two timeouts ends the write, it must end well inside 5 s.
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    // Reads time out the same way: nobody answers.
    uint8_t reply[32];
    // A read against the same silent peer ends in the USB read-timeout text.
    EXPECT_EQ(MessageOf([&] { comms.ReadAll(reply, sizeof reply, 100); }),
              "Unable to read data from USB device, timeout");
}

TEST(UsbTransportTest, VanishedPrinterFailsTheReadAtOnce) {
    sim::PrinterSimulator sim;
    auto server = test::StartUsbStandIn(sim);
    common::UsbPrinterComms comms(1, common::FromUtf8(server->Endpoint()));
    EXPECT_EQ(common::QueryStatus(comms).status(), 0);
    server.reset(); // the printer is unplugged
    uint8_t reply[32];
    const auto t0 = std::chrono::steady_clock::now();
    // The read has a 3000 ms budget but must fail within 2500 ms. The transport has to notice the
    // vanished peer rather than wait out the whole budget.
    const std::string message = MessageOf([&] { comms.ReadAll(reply, sizeof reply, 3000); });
    EXPECT_EQ(message.rfind("Unable to read data from USB device", 0), 0u) << message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}

#if !defined(_WIN32)
// A USB printer is a character device: a regular file or a folder given as
// one is refused before anything is written into it.
TEST(UsbTransportTest, OnlyACharacterDeviceIsOpened) {
    // v.txt gets known content so the test can later prove that nothing was written into it.
    test::TempDir dir;
    const Bytes important{'i', 'm', 'p', 'o', 'r', 't', 'a', 'n', 't', '\n'};
    test::WriteFileBytes(dir / "v.txt", important);
    const struct {
        std::filesystem::path path;
        std::string why;
    } cases[] = {
        {dir / "v.txt", " is not a character device (a USB printer is one, such as /dev/usb/lp0)"},
        {dir.path(), ": Is a directory"},
    };
    for (const auto& c : cases) {
        const std::wstring wide = common::FromUtf8(c.path.string());
        // The constructor opens at once. If it did not throw, WriteAll would put the status
        // request into the path, and the content check below would catch that.
        const std::string message = MessageOf([&] {
            common::UsbPrinterComms comms(1, wide);
            comms.WriteAll(common::kStatusRequest.data(), common::kStatusRequest.size(), 300);
        });
        EXPECT_EQ(message, "Unable to open USB device for writing: " + c.path.string() + c.why);
    }
    // The file must still hold exactly its ten original bytes.
    std::ifstream in(dir / "v.txt", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), important);
}
#endif

// Conversations start and end the sockets on many threads at once (the network
// printers are asked in parallel, and a refused one ends at once); none of that
// may take the socket of a conversation that is still going.
TEST(TcpTransportTest, SocketsStartedAndEndedOnOtherThreadsLeaveAnOpenSocketAlone) {
    uint32_t error = 0;
    ASSERT_TRUE(orva::net::Startup(&error)) << error;
    const orva::net::SocketHandle listener = orva::net::Listen("127.0.0.1", 0, &error);
    ASSERT_NE(listener, orva::net::kInvalidSocket) << error;
    std::string why;
    // Builds one connected pair over loopback: the client from Connect and the server side from
    // Accept, each with a 5000 ms budget.
    const orva::net::SocketHandle client =
        orva::net::Connect(L"127.0.0.1", orva::net::LocalPort(listener), 5000, &why);
    ASSERT_NE(client, orva::net::kInvalidSocket) << why;
    const orva::net::SocketHandle server = orva::net::Accept(listener, 5000);
    ASSERT_NE(server, orva::net::kInvalidSocket);

    // Eight threads call Startup and, when it succeeds, Cleanup again and again until stop is set.
    // Meanwhile the main thread uses the socket pair.
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 8; ++t)
        churn.emplace_back([&] {
            while (!stop) {
                uint32_t e = 0;
                if (orva::net::Startup(&e))
                    orva::net::Cleanup();
            }
        });
    std::string failure;
    const uint8_t byte = 0x5A;
    // 2000 one-byte round trips. The loop stops at the first failure and records the round and
    // LastError.
    for (int i = 0; i < 2000 && failure.empty(); ++i) {
        if (orva::net::Send(client, &byte, 1) != 1) {
            failure = "send failed at round " + std::to_string(i) + ": error " +
                      std::to_string(orva::net::LastError());
            break;
        }
        uint8_t got = 0;
        // WaitReadable must report data before Recv is called, so a lost byte fails after 5 s
        // instead of blocking forever.
        if (orva::net::WaitReadable(server, 5000) != 1 || orva::net::Recv(server, &got, 1) != 1 ||
            got != byte)
            failure = "receive failed at round " + std::to_string(i) + ": error " +
                      std::to_string(orva::net::LastError());
    }
    // The churn threads exit only once stop is set, so it must be set before the joins.
    stop = true;
    for (std::thread& t : churn)
        t.join();
    orva::net::Close(server);
    orva::net::Close(client);
    orva::net::Close(listener);
    orva::net::Cleanup();
    // Checked only after every thread has joined and every socket is closed, so a failure still
    // leaves nothing running.
    EXPECT_TRUE(failure.empty()) << failure;
}
