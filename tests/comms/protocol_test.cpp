// The printer's own requests against the simulator over real channels (the USB
// stand-in and loopback TCP), and the decoding rules on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "common/text.h"
#include "comms/printer_protocol.h"
#include "sim/simulator.h"
#include "tests/support/sim_printer.h"
#include "tests/support/test_support.h"

using namespace orva;
using common::NetworkConfig;

namespace {
using test::Channel;
using test::ChannelName;

// The lock's 3000 ms retry costs no real time on the printer's fake clock.
struct Printer : test::SimPrinter {
    using SimPrinter::SimPrinter;
    // Gives the opened comms the printer's FakeClock, so the lock's retry waits are recorded in
    // clock.sleeps instead of being slept.
    std::unique_ptr<common::IPrinterComms> Open() {
        auto comms = SimPrinter::Open();
        comms->SetClock(clock);
        return comms;
    }
    test::FakeClock clock;
};

// Catches common::Exception, so that protocol errors of any type derived from it come back as
// text.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const common::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Replies arrive before the host goes on, but the request after the last reply
// (the release) may still be on its way to the simulator.
template <class F> bool Eventually(F condition) {
    // Checks up to 500 times, 10 ms apart, which is about five seconds, and then returns the final
    // check, so a match that arrives late still counts.
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}
} // namespace

class ProtocolTest : public ::testing::TestWithParam<Channel> {};

// The script is the sequence of status values the simulator answers. A first value of 0 grants at
// once. A first value of 1, 2, 4 or 0x10 costs one 3000 ms wait and a second status request. A
// second value of 0, 2 or 3 then grants, while 1 or 5 refuses, with that status and the
// simulator's error code in the text.
TEST_P(ProtocolTest, PrinterLockGrantedOrRefusedByTheStatusSequence) {
    struct Case {
        std::vector<uint8_t> script;
        uint32_t errorCode;
        std::vector<uint32_t> sleeps; // the retry wait, on the fake clock
        uint32_t statusRequests;
        std::string refusal; // empty: granted
    } cases[] = {
        {{0}, 0, {}, 1, ""},
        {{1, 0}, 0, {3000}, 2, ""},
        {{2, 3}, 0, {3000}, 2, ""},
        {{4, 2}, 0, {3000}, 2, ""},
        {{1, 1},
         0,
         {3000},
         2,
         "Failed to obtain printer lock.\nStatus=1; Error=0x0; Bay=1; PH=0; SKU=SIM-TM750;"},
        {{0x10, 5},
         0xAB12,
         {3000},
         2,
         "Failed to obtain printer lock.\nStatus=5; Error=0xAB12; Bay=1; PH=0; SKU=SIM-TM750;"},
    };
    for (const Case& c : cases) {
        sim::SimOptions o;
        o.statusScript = c.script;
        o.errorCode = c.errorCode;
        // A new simulator for each case, so stats and clock sleeps start from zero.
        Printer printer(GetParam(), o);
        auto comms = printer.Open();
        const std::string message = MessageOf([&] {
            common::PrinterLock lock(*comms);
            EXPECT_TRUE(lock.granted);
            lock.Release();
        });
        // Streams the first scripted status so that a failing case can be identified.
        EXPECT_EQ(message, c.refusal.empty() ? "(no exception)" : c.refusal) << int(c.script[0]);
        EXPECT_EQ(printer.clock.sleeps, c.sleeps);
        EXPECT_EQ(printer.sim.stats().statusRequests, c.statusRequests);
        // A granted lock is given back; a refused one has nothing to give back.
        const uint32_t releases = c.refusal.empty() ? 1 : 0;
        // The release request may still be on its way, so the test waits for it. Closing
        // afterwards and checking again shows that no second release arrives.
        EXPECT_TRUE(Eventually([&] { return printer.sim.stats().lockReleases == releases; }));
        comms->Close();
        EXPECT_EQ(printer.sim.stats().lockReleases, releases);
        EXPECT_EQ(printer.sim.stats().protocolErrors, 0u);
    }
}

// Release is never called here. The test expects exactly one release after the exception leaves
// the lock's scope, and the exception text is passed on unchanged.
TEST_P(ProtocolTest, LockIsReleasedWhenTheConversationFails) {
    Printer printer(GetParam());
    auto comms = printer.Open();
    EXPECT_EQ(MessageOf([&] {
                  common::PrinterLock lock(*comms);
                  throw common::TmException("Read timeout. Read 0 of 67 bytes");
              }),
              "Read timeout. Read 0 of 67 bytes");
    EXPECT_TRUE(Eventually([&] { return printer.sim.stats().lockReleases == 1; }));
}

// For each configuration it writes the block, reads it back, and compares the simulator's stored
// 61 bytes with Encode, with flags bytes 0x03, 0x3B and 0x04. Each round trip must cost exactly
// one write, one read and no protocol error.
TEST_P(ProtocolTest, NetworkConfigurationRoundTrip) {
    auto v6 = [](const char* text) { return *common::ParseIpv6(text); };
    struct Case {
        uint8_t flags;
        NetworkConfig config;
    };
    NetworkConfig manualV4;            // IPv4 manual, IPv6 off, LAN on, wired
    manualV4.ipv4Address = 0xC0A80114; // 192.168.1.20
    manualV4.ipv4Mask = 0xFFFFFF00;
    manualV4.ipv4Gateway = 0xC0A80101;
    // Starts from manualV4, so the IPv4 addresses are kept while both versions switch to DHCP.
    NetworkConfig bothDhcp = manualV4;
    bothDhcp.ipVersions = NetworkConfig::IpVersions::Both;
    bothDhcp.ipv4Dhcp = bothDhcp.ipv6Dhcp = true;
    NetworkConfig v6Manual; // IPv6 only, manual, LAN off, wireless
    v6Manual.wired = false;
    v6Manual.lanEnabled = false;
    v6Manual.ipVersions = NetworkConfig::IpVersions::V6Only;
    v6Manual.ipv6Address = v6("2001:db8::20");
    v6Manual.ipv6Mask = v6("ffff:ffff:ffff:ffff::");
    v6Manual.ipv6Gateway = v6("fe80::1");
    const Case cases[] = {{0x03, manualV4}, {0x3B, bothDhcp}, {0x04, v6Manual}};
    for (const Case& c : cases) {
        Printer printer(GetParam());
        auto comms = printer.Open();
        common::WriteNetworkConfig(*comms, c.config);
        EXPECT_EQ(common::ReadNetworkConfig(*comms), c.config);
        const Bytes stored = printer.sim.networkConfig();
        ASSERT_EQ(stored.size(), 61u);
        EXPECT_EQ(stored[0], c.flags);
        const auto encoded = c.config.Encode();
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), stored);
        EXPECT_EQ(printer.sim.stats().configWrites, 1u);
        EXPECT_EQ(printer.sim.stats().configReads, 1u);
        EXPECT_EQ(printer.sim.stats().protocolErrors, 0u);
    }
}

// Both modes must report the same version text; only the decoded mode differs.
TEST_P(ProtocolTest, FirmwareVersionInEitherMode) {
    for (bool bootloader : {false, true}) {
        sim::SimOptions o;
        o.bootloaderMode = bootloader;
        Printer printer(GetParam(), o);
        auto comms = printer.Open();
        const common::FirmwareVersion v = common::QueryFirmwareVersion(*comms);
        EXPECT_EQ(v.Display(), L"1.20 (3/45) TM7XX-SIM");
        EXPECT_EQ(v.mode, bootloader ? common::FirmwareMode::Bootloader
                                     : common::FirmwareMode::Application);
    }
}

// ChannelName gives each instantiation a readable suffix in the test names.
INSTANTIATE_TEST_SUITE_P(Channels, ProtocolTest, ::testing::Values(Channel::Usb, Channel::Tcp),
                         ChannelName);

TEST(NetworkConfigTest, BlockLayoutAndByteOrder) {
    NetworkConfig c;
    c.ipv4Address = *common::ParseIpv4("192.168.1.20");
    c.ipv6Address = *common::ParseIpv6("2001:db8::1");
    const auto block = c.Encode();
    EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 5), (Bytes{0x14, 0x01, 0xA8, 0xC0}));
    // The IPv6 address is stored in text order from byte 13, so 2001:db8 gives 20 01 0D B8.
    EXPECT_EQ(Bytes(block.begin() + 13, block.begin() + 17), (Bytes{0x20, 0x01, 0x0D, 0xB8}));
    // Byte 28 is the sixteenth byte of that address (13 + 15), the 01 of ::1.
    EXPECT_EQ(block[28], 0x01);
    // Bits 6 and 7 are not ours: ignored when read, written as 0.
    auto withHighBits = block;
    withHighBits[0] |= 0xC0;
    // Decoding the block with the high bits set gives back the original flags byte, so those bits
    // are dropped.
    EXPECT_EQ(NetworkConfig::Decode(withHighBits.data()).Flags(), block[0]);
}

// ParseIpv6 accepts upper case and Ipv6Text writes lower case. Of the zero runs in
// 1:0:0:2:0:0:0:3, the longer one is the one shortened. A second "::", seven groups without "::",
// a group of five digits and a lone trailing colon are all refused.
TEST(NetworkConfigTest, AddressTexts) {
    struct Case {
        const char* text;
        const char* shown; // nullptr: refused
    } v6[] = {{"2001:DB8::1", "2001:db8::1"},
              {"::", "::"},
              {"fe80::", "fe80::"},
              {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
              {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
              {"1::2::3", nullptr},
              {"1:2:3:4:5:6:7", nullptr},
              {"12345::", nullptr},
              {"fe80:", nullptr}};
    for (const Case& c : v6) {
        const auto parsed = common::ParseIpv6(c.text);
        ASSERT_EQ(parsed.has_value(), c.shown != nullptr) << c.text;
        if (parsed) {
            EXPECT_EQ(common::Ipv6Text(*parsed), c.shown);
        }
    }
    // ParseIpv4 gives the address as a number with the first part most significant.
    EXPECT_EQ(common::ParseIpv4("10.0.0.255"), 0x0A0000FFu);
    // Refused: three parts, a part above 255, a trailing dot, letters, and a four-digit part.
    for (const char* bad : {"10.0.0", "10.0.0.256", "10.0.0.1.", "a.b.c.d", "1.2.3.0004"})
        EXPECT_FALSE(common::ParseIpv4(bad)) << bad;
    EXPECT_EQ(common::Ipv4Text(0xC0A80114), "192.168.1.20");
}

// A reply has 16 text bytes, a 4-byte mode tag at byte 16 and 12 field bytes at byte 20. FWAP
// decodes as Application, FWBL as Bootloader, and any other tag as None.
TEST(FirmwareVersionTest, ReplyDecoding) {
    struct Case {
        const char* text; // 16 bytes, zero padded
        const char* mode;
        const char* fields; // bytes 20..31
        std::wstring shown;
        common::FirmwareMode decoded;
    } cases[] = {
        {"TM750", "FWAP", "0001002003 4", L"1.20 (3/0) TM750", common::FirmwareMode::Application},
        {"", "FWBL", "12ab9x  99ZZ", L"12.9 (99/0) ", common::FirmwareMode::Bootloader},
        {"A\0B", "FWXX", "9999999999AB", L"9999.9999 (99/0) A", common::FirmwareMode::None},
    };
    for (const Case& c : cases) {
        uint8_t reply[34] = {};
        // The text is copied up to its first zero, so "A\0B" puts only "A" in the reply, and the
        // third case shows "A".
        std::memcpy(reply, c.text, std::strlen(c.text));
        std::memcpy(reply + 16, c.mode, 4);
        std::memcpy(reply + 20, c.fields, 12);
        const common::FirmwareVersion v = common::DecodeFirmwareVersion(reply);
        EXPECT_EQ(v.Display(), c.shown) << c.text;
        EXPECT_EQ(v.mode, c.decoded) << c.text;
    }
    // Text keeps zero bytes inside, drops them only at the end.
    uint8_t reply[34] = {'A', 0, 'B'};
    // Here the bytes A, 0, B are placed directly, so the inner zero is kept and the 13 zero bytes
    // after B are dropped.
    EXPECT_EQ(common::DecodeFirmwareVersion(reply).text, std::wstring(L"A\0B", 3));
}
