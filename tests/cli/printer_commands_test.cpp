// tm7xx version, netcfg and firmware against the simulator.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/commands.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
// Runs the tool with its output in a file and returns the exit code and text.
std::pair<int, std::string> RunTool(const std::vector<std::string>& words) {
    // stdout and stderr share one file, so the text holds both in the order written; the file is
    // closed before it is read so everything written is flushed.
    test::TempDir dir;
    FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
    const int code = cli::RunCli(words, out, out);
    std::fclose(out);
    std::ifstream in(dir / "out.txt");
    return {code, std::string((std::istreambuf_iterator<char>(in)), {})};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
} // namespace

TEST(PrinterCommandsTest, NetcfgSetThenShow) {
    sim::PrinterSimulator sim;
    // Port 0 lets the system pick a free port, and Endpoint reports the one in use.
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const std::string at = tcp->Endpoint();
    // The printer leaves the address it is reached at: --yes answers the question.
    auto [setCode, setText] =
        RunTool({"netcfg", "set", "--tcp", at, "--ipv4", "manual", "--ip", "10.1.2.3", "--gateway",
                 "10.1.2.254", "--ipv6", "dhcp", "--wireless", "--yes"});
    EXPECT_EQ(setCode, 0) << setText;
    // Only what was given changed: the mask and LAN stay as the printer had them.
    const Bytes stored = sim.networkConfig();
    EXPECT_EQ(stored[0], 0x2A); // wireless, LAN on, both versions, IPv6 by DHCP
    EXPECT_EQ(Bytes(stored.begin() + 1, stored.begin() + 5), (Bytes{0x03, 0x02, 0x01, 0x0A}));

    auto [showCode, shown] = RunTool({"netcfg", "show", "--tcp", at});
    EXPECT_EQ(showCode, 0) << shown;
    for (const char* line :
         {"flags:        0x2A", "lan:          on", "link:         wireless",
          "ipv4:         manual", "ipv4 address: 10.1.2.3", "ipv4 mask:    255.255.255.0",
          "ipv4 gateway: 10.1.2.254", "ipv6:         dhcp"})
        EXPECT_TRUE(Has(shown, line)) << line << "\n" << shown;

    auto [jsonCode, json] = RunTool({"netcfg", "show", "--json", "--tcp", at});
    EXPECT_EQ(jsonCode, 0);
    // JSON gives the flags in decimal: 0x2A is 42.
    EXPECT_TRUE(Has(
        json,
        R"("flags": 42, "lan": true, "wired": false, "ipv4": {"mode": "manual", "address": "10.1.2.3")"))
        << json;
    // Every request under the printer lock: set reads, writes and reads back,
    // show twice.
    EXPECT_EQ(sim.stats().lockReleases, 5u);
    EXPECT_EQ(sim.stats().protocolErrors, 0u);
}

TEST(PrinterCommandsTest, VersionAndAPrinterThatIsGone) {
    sim::SimOptions o;
    // In bootloader mode the version reply reports mode FWBL, as the expected text shows.
    o.bootloaderMode = true;
    sim::PrinterSimulator sim(o);
    auto usb = test::StartUsbStandIn(sim);
    auto [code, text] = RunTool({"version", "--usb", usb->Endpoint()});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Has(text, "version: 1.20 (3/45) TM7XX-SIM\nmode:    FWBL\n")) << text;

    // A printer that is gone: the conversation fails with the transport's message.
    std::string gone;
    {
        // The server handle lasts only for this statement and the simulator only for this block,
        // so the endpoint is kept after both are gone, and the test relies on nothing answering
        // there.
        sim::PrinterSimulator nobody;
        gone = sim::StartTcpServer(nobody, "127.0.0.1", 0)->Endpoint();
    }
    auto [failed, message] = RunTool({"netcfg", "show", "--tcp", gone});
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(Has(message, "tm7xx: netcfg show failed: OpenSocket for 127.0.0.1 failed"))
        << message;
}

TEST(PrinterCommandsTest, FirmwareWithProgressLines) {
    sim::SimOptions o;
    o.model = 8;
    o.restartDelayMs = 200;
    sim::PrinterSimulator sim(o);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::TempDir dir;
    // 65536 + 1024 = 66560 bytes, filled with i % 251 so the image the simulator received can be
    // compared byte for byte below.
    Bytes image(65536 + 1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i % 251);
    test::WriteFileBytes(dir / "fw.bin", image);
    const std::string file = (dir / "fw.bin").string();
    auto [code, text] = RunTool({"firmware", file, "--tcp", tcp->Endpoint(), "--model", "8"});
    EXPECT_EQ(code, 0) << text;
    // The second progress line is 128 bytes in: 128 * 100 / 66560 is under 1, so it still shows
    // 0%.
    EXPECT_TRUE(Has(text, "progress 0 of 66560 bytes (0%)\nprogress 128 of 66560 bytes (0%)\n"))
        << text;
    EXPECT_TRUE(Has(
        text,
        "progress 66560 of 66560 bytes (100%)\nfirmware update finished: 66560 bytes written\n"))
        << text;
    EXPECT_TRUE(sim.lastFirmware().image == image);
    // The simulator received the image while in its bootloader.
    EXPECT_TRUE(sim.lastFirmware().inBootloader);

    sim::SimOptions refusing;
    // The simulator answers the last step with result 3, which the expected message repeats as
    // "error: 3".
    refusing.finalAckResult = 3;
    sim::PrinterSimulator bad(refusing);
    auto badTcp = sim::StartTcpServer(bad, "127.0.0.1", 0);
    // This run is expected to exit 1 with the failure message, not to succeed.
    auto [failed, why] = RunTool({"firmware", file, "--tcp", badTcp->Endpoint(), "--no-bl-check"});
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(Has(why, "firmware update failed (code 29): Sending firmware returned error: 3"))
        << why;
}

TEST(PrinterCommandsTest, UsageErrorsExitWithTwo) {
    // Each word list must exit 2: no printer, no or unknown subcommand, bad option values, IPv4
    // and IPv6 both off, wired and wireless together, an option show does not take, no firmware
    // file, model 0.
    const std::vector<std::vector<std::string>> cases{
        {"version", "extra", "--tcp", "127.0.0.1"},
        {"version"},
        {"netcfg"},
        {"netcfg", "frob", "--tcp", "127.0.0.1"},
        {"netcfg", "set", "--tcp", "127.0.0.1", "--lan", "maybe"},
        {"netcfg", "set", "--tcp", "127.0.0.1", "--ipv4", "off", "--ipv6", "off"},
        {"netcfg", "set", "--tcp", "127.0.0.1", "--ip", "300.1.1.1"},
        {"netcfg", "set", "--tcp", "127.0.0.1", "--ip6", "1::2::3"},
        {"netcfg", "set", "--tcp", "127.0.0.1", "--wired", "--wireless"},
        {"netcfg", "show", "--tcp", "127.0.0.1", "--ip", "1.2.3.4"},
        {"firmware", "--tcp", "127.0.0.1"},
        {"firmware", "a.bin", "--tcp", "127.0.0.1", "--model", "0"},
    };
    for (const auto& words : cases) {
        std::string joined;
        for (const auto& w : words)
            joined += w + " ";
        // joined only labels the failing case in the message.
        EXPECT_EQ(RunTool(words).first, 2) << joined;
    }
    // --help on each command exits 0.
    for (const char* command : {"version", "netcfg", "firmware"})
        EXPECT_EQ(RunTool({command, "--help"}).first, 0) << command;
}
