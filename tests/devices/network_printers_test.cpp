// The network printer list, detection over TCP against simulator processes, the
// status question asked of many printers at once, and the netcfg write rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/exception.h"
#include "common/text.h"
#include "comms/printer_sync.h"
#include "devices/network_printers.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/devices/network_list_scope.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {

// tm7xx-sim as its own process on loopback TCP.
class SimProcess {
  public:
    // Starts the simulator binary on loopback with port 0, so a free port is picked, and waits up
    // to 30000 ms for the ready file, which holds the real "host:port". If the file never appears,
    // host stays empty and port stays 0, which each test checks with ASSERT_NE before it uses the
    // printer, printing Output() on failure.
    explicit SimProcess(std::vector<std::string> options) {
        std::vector<std::string> args{"--tcp", "127.0.0.1:0", "--quiet", "--ready-file",
                                      (dir_ / "ready").string()};
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<test::ChildProcess>(TM7XX_SIM_PATH, args, dir_ / "sim.txt");
        if (test::WaitForFile(dir_ / "ready", 30000)) {
            std::ifstream in(dir_ / "ready");
            std::string endpoint;
            std::getline(in, endpoint);
            // Trims a trailing carriage return or blank from the line, as a file written with CRLF
            // line endings would have, before the host and port are split.
            while (!endpoint.empty() && (endpoint.back() == '\r' || endpoint.back() == ' '))
                endpoint.pop_back();
            // The split is at the last colon, so a host that holds colons keeps them: "::1:40123"
            // gives host "::1" and port "40123".
            const auto colon = endpoint.rfind(':');
            host = common::FromUtf8(endpoint.substr(0, colon));
            port = static_cast<uint16_t>(std::stoi(endpoint.substr(colon + 1)));
        }
    }
    // The simulator's own log, captured in sim.txt inside dir_, for failure messages.
    std::string Output() const { return process_->Output(); }

    std::wstring host;
    // Stays 0 until the ready file has been read.
    uint16_t port = 0;

  private:
    // Members are destroyed in reverse order, so process_ goes before the folder that holds its
    // ready file and log.
    test::TempDir dir_;
    std::unique_ptr<test::ChildProcess> process_;
};

// A simulator in this process on loopback TCP, as a list entry.
struct LocalSim {
    // sim is declared before server, so it is built first and the server starts on a finished
    // simulator. Port 0 lets the system choose one. follow is passed through to the server; the
    // follow test sets it for a simulator that listens where its network configuration puts it.
    explicit LocalSim(sim::SimOptions options, const std::string& host = "127.0.0.1",
                      bool follow = false)
        : sim(options), server(sim::StartTcpServer(sim, host, 0, follow)) {}
    // Builds a list entry from the endpoint the server really listens on, split at the last colon
    // as in SimProcess. The entry is only returned, never saved.
    NetworkPrinter Printer() const {
        const std::string ep = server->Endpoint();
        const auto colon = ep.rfind(':');
        NetworkPrinter p;
        // A unique name per simulator, so entries from several simulators never share a name, and
        // with it a lock key.
        p.name = common::FromUtf8(test::UniqueName("sim"));
        p.host = common::FromUtf8(ep.substr(0, colon));
        p.port = static_cast<uint16_t>(std::stoi(ep.substr(colon + 1)));
        p.model = sim.options().model;
        return p;
    }
    sim::PrinterSimulator sim;
    std::unique_ptr<sim::SimServer> server;
};

// Detects with a 500 ms limit and returns the error text. "(detected)" matches none of the
// expected reasons, so an unexpected success fails the caller's Has check and shows in its
// message.
std::string DetectionError(const std::wstring& host, uint16_t port) {
    try {
        DetectNetworkPrinter(host, port, 500);
    } catch (const common::Exception& e) {
        return e.what();
    }
    return "(detected)";
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
} // namespace

// The scope gives the list its own folder on POSIX; on Windows the unique names keep these entries
// apart from any already there.
TEST(NetworkPrintersTest, ListKeepsReplacesAndRemovesByNameWithoutCase) {
    test::NetworkListScope scope;
    const std::wstring a = common::FromUtf8(test::UniqueName("Front desk"));
    // A name with a non-ASCII character, so the round trip through the stored list keeps more than
    // ASCII.
    const std::wstring b = common::FromUtf8(test::UniqueName("Lager \xC3\xBC"));
    SaveNetworkPrinter({a, L"10.1.2.3", 9100, 1});
    SaveNetworkPrinter({b, L"fe80::1%eth0", 9200, 6});
    // The same name in other case replaces the entry, in its place.
    std::wstring upper = a;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    // Saving under the upper-case form of a is expected to replace a's entry in its old position
    // rather than add a third one.
    SaveNetworkPrinter({upper, L"printer-7.example.com", 9101, 8});

    // Only this test's entries are kept, since on Windows the list may hold others.
    std::vector<NetworkPrinter> mine;
    for (const NetworkPrinter& p : LoadNetworkPrinters())
        if (common::EqualsNoCase(p.name, a) || common::EqualsNoCase(p.name, b))
            mine.push_back(p);
    // Two entries, not three, and the replaced one still comes first: saving keeps the list's
    // order and swaps the record in place.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].name, upper);
    EXPECT_EQ(mine[0].host, L"printer-7.example.com");
    EXPECT_EQ(mine[0].port, 9101);
    EXPECT_EQ(mine[0].model, 8);
    EXPECT_EQ(mine[1].name, b);
    EXPECT_EQ(mine[1].host, L"fe80::1%eth0");
    EXPECT_EQ(mine[1].port, 9200);
    EXPECT_EQ(mine[1].model, 6);
    const PrinterEndpoint e = EndpointOf(mine[1]);
    EXPECT_EQ(e.address, L"fe80::1%eth0");
    EXPECT_EQ(e.tcpPort, 9200);
    EXPECT_EQ(e.model, 6);
    // The endpoint's lock key is the entry's name, which is what the probe test's PrinterSync
    // holds.
    EXPECT_EQ(e.lockKey, b);
    // A host with colons is bracketed so the port's colon stays apart; a host name or IPv4 address
    // is not.
    EXPECT_EQ(AddressText(mine[1]), L"[fe80::1%eth0]:9200");
    EXPECT_EQ(AddressText(mine[0]), L"printer-7.example.com:9101");

    // The entry was stored under the upper-case name, yet a's original case removes it; the second
    // call finds nothing and returns false.
    EXPECT_TRUE(RemoveNetworkPrinter(a));
    EXPECT_FALSE(RemoveNetworkPrinter(a));
    EXPECT_FALSE(FindNetworkPrinter(a).has_value());
    ASSERT_TRUE(FindNetworkPrinter(b).has_value());
    EXPECT_TRUE(RemoveNetworkPrinter(b));
}

TEST(NetworkPrintersTest, RecordsThatCannotBeStoredAreRefused) {
    test::NetworkListScope scope;
    struct Case {
        NetworkPrinter printer;
        const char* problem; // part of the reason; nullptr: accepted
    } cases[] = {
        {{L"ok", L"192.168.0.10", 9100, 1}, nullptr},
        {{L"ok", L"[::1]", 9100, 1}, "neither"}, // brackets belong to the command line only
        {{L"ok", L"::1", 9100, 1}, nullptr},
        {{L"", L"10.0.0.1", 9100, 1}, "needs a name"},
        {{L"tab\there", L"10.0.0.1", 9100, 1}, "control"},
        {{L"a\\b", L"10.0.0.1", 9100, 1}, "control"},
        {{L" lead", L"10.0.0.1", 9100, 1}, "blank"},
        {{std::wstring(65, L'n'), L"10.0.0.1", 9100, 1}, "at most 64"},
        {{L"ok", L"", 9100, 1}, "needs a host"},
        {{L"ok", L"host; rm -rf /", 9100, 1}, "neither"},
        {{L"ok", L"-oProxyCommand=x", 9100, 1}, "neither"},
        {{L"ok", L"bad..name", 9100, 1}, "neither"},
        {{L"ok", L"300.1.1.1", 9100, 1}, "neither"},
        {{L"ok", L"10.0.0.1", 0, 1}, "port"},
        {{L"ok", L"10.0.0.1", 9100, 10}, "model"},
    };
    // A case with a reason must give a message containing it and make SaveNetworkPrinter throw; a
    // case without one must give an empty message.
    for (const Case& c : cases) {
        const std::string problem = NetworkPrinterProblem(c.printer);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, "") << common::ToUtf8(c.printer.host);
        } else {
            EXPECT_TRUE(Has(problem, c.problem))
                << common::ToUtf8(c.printer.name) << " / " << common::ToUtf8(c.printer.host) << ": "
                << problem;
            EXPECT_THROW(SaveNetworkPrinter(c.printer), common::TmException);
        }
    }
#ifndef _WIN32
    // A list edited by hand: lines that are no record, or a second entry of a
    // name, are skipped; the rest is read.
    std::filesystem::create_directories(scope.folder() / "tm7xx");
    // A hand-edited list: tab-separated name, host, port and model. Of the lines, only "Good" is
    // read back. "no tabs at all" is no record, port 70000 does not fit a 16-bit port, "$(reboot)"
    // is not a host, and "GOOD" repeats "Good" without case, so the first entry wins. The last
    // line also ends in CRLF.
    std::ofstream(scope.folder() / "tm7xx" / "network-printers") << "Good\t10.0.0.5\t9100\t2\n"
                                                                 << "no tabs at all\n"
                                                                 << "Port\t10.0.0.6\t70000\t2\n"
                                                                 << "Shell\t$(reboot)\t9100\t2\n"
                                                                 << "GOOD\t10.0.0.7\t9100\t3\r\n";
    const auto list = LoadNetworkPrinters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, L"10.0.0.5");
#endif
}

// Two simulator processes with different models and version texts; the second one reports the
// bootloader mode.
TEST(NetworkPrintersTest, DetectsModelAndFirmwareOfSimulatorProcesses) {
    SimProcess dual({"--model", "6", "--version-text", "TM750DP 2.1"});
    SimProcess tape({"--model", "8", "--version-text", "td820-fw", "--bootloader"});
    ASSERT_NE(dual.port, 0) << dual.Output();
    ASSERT_NE(tape.port, 0) << tape.Output();

    const DetectedPrinter a = DetectNetworkPrinter(dual.host, dual.port);
    EXPECT_EQ(a.model, 6);
    // The status reply length comes with the model: 70 bytes for model 6 here and 32 bytes for
    // model 8 below.
    EXPECT_EQ(a.statusReplyLength, 70u);
    // The expected firmware text is the simulator's version prefix followed by the --version-text
    // given on its command line.
    EXPECT_EQ(a.firmware, L"1.20 (3/45) TM750DP 2.1");
    EXPECT_EQ(a.version.mode, common::FirmwareMode::Application);

    const DetectedPrinter b = DetectNetworkPrinter(tape.host, tape.port);
    EXPECT_EQ(b.model, 8);
    EXPECT_EQ(b.statusReplyLength, 32u);
    EXPECT_EQ(b.firmware, L"1.20 (3/45) td820-fw");
    // The --bootloader option is what turns the mode to Bootloader.
    EXPECT_EQ(b.version.mode, common::FirmwareMode::Bootloader);
}

TEST(NetworkPrintersTest, DetectionSaysWhyItCannotTell) {
    struct Case {
        int model;
        const char* versionText;
        bool stall;
        const char* expected;
    } cases[] = {
        {1, "TM7XX-SIM", false, "names no model"},
        // The text names a dual-roll model, but the reply is 32 bytes long.
        {1, "TM750DS", false, "names model 4 (TM750DS), whose status reply is 70 bytes"},
        {1, "TM750", true, "no answer to the status request"},
    };
    // Each case gets its own in-process simulator, destroyed at the end of its iteration. Each
    // error must also name the host it was asked about.
    for (const Case& c : cases) {
        sim::SimOptions o;
        o.model = c.model;
        o.versionText = c.versionText;
        o.stall = c.stall;
        LocalSim s(o);
        const NetworkPrinter p = s.Printer();
        const std::string error = DetectionError(p.host, p.port);
        EXPECT_TRUE(Has(error, c.expected)) << c.versionText << ": " << error;
        EXPECT_TRUE(Has(error, common::ToUtf8(p.host))) << error;
    }
    // The model is found as a whole word. In "TM7WP/2.0" the slash ends the word, giving 7; in
    // "TM750X" the trailing X continues it, so nothing matches and the result is 0.
    EXPECT_EQ(ModelNamedIn(L"fw TM7WP/2.0"), 7);
    EXPECT_EQ(ModelNamedIn(L"TM750X"), 0); // a word, not a prefix
}

TEST(NetworkPrintersTest, PrintersThatDoNotAnswerCostOneBudgetTogether) {
    // Five printers that take the connection and never answer, one that is
    // gone, and one that answers.
    std::vector<std::unique_ptr<LocalSim>> sims;
    std::vector<NetworkPrinter> printers;
    sim::SimOptions stalled;
    stalled.stall = true;
    for (int i = 0; i < 5; ++i) {
        sims.push_back(std::make_unique<LocalSim>(stalled));
        printers.push_back(sims.back()->Printer());
    }
    {
        // Destroyed at the closing brace, before probing, so the recorded port belongs to no
        // running simulator.
        LocalSim gone(sim::SimOptions{});
        printers.push_back(gone.Printer());
    }
    sim::SimOptions ready;
    ready.model = 4;
    // The status this simulator reports, checked below as probes[6].status == 3.
    ready.statusScript = {3};
    sims.push_back(std::make_unique<LocalSim>(ready));
    printers.push_back(sims.back()->Printer());

    // One more that answers, but whose lock a conversation of ours holds.
    sims.push_back(std::make_unique<LocalSim>(sim::SimOptions{}));
    printers.push_back(sims.back()->Printer());
    // Holds the lock under the last printer's name, which is its lock key, so the probe must
    // report it busy without talking to it.
    PrinterSync held(printers.back().name, 0);

    // Long enough for the one that answers to answer on a loaded two-core
    // machine under Wine (300 ms was not).
    constexpr uint32_t kBudgetMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    // One probe comes back per printer, in the input order, which is what lets the checks below
    // index them.
    const std::vector<PrinterProbe> probes = ProbeNetworkPrinters(printers, kBudgetMs);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    ASSERT_EQ(probes.size(), printers.size());
    // The five stalled printers and the vanished one: each is offline with an error and none is
    // busy.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(probes[i].online) << i;
        EXPECT_FALSE(probes[i].error.empty()) << i;
        EXPECT_FALSE(probes[i].busy) << i;
    }
    EXPECT_TRUE(Has(probes[0].error, "no answer to the status request")) << probes[0].error;
    EXPECT_TRUE(probes[6].online) << probes[6].error;
    EXPECT_EQ(probes[6].status, 3);
    EXPECT_EQ(probes[6].firmware, L"1.20 (3/45) TM7XX-SIM");
    EXPECT_TRUE(probes[7].busy);
    EXPECT_FALSE(probes[7].online);
    // No status request reached the busy printer, so the held lock was noticed before any talk
    // began.
    EXPECT_EQ(sims.back()->sim.stats().statusRequests, 0u);
    // One after another the five would take five budgets.
    EXPECT_LT(elapsed, 3 * static_cast<int64_t>(kBudgetMs))
        << "the printers were not asked at once";
}

TEST(NetworkPrintersTest, NetcfgWriteRuleTellsWhatTakesThePrinterAway) {
    // Both IP versions by hand: 10.1.2.3 and fd00::5.
    const common::NetworkConfig manual = [] {
        common::NetworkConfig c;
        c.ipVersions = common::NetworkConfig::IpVersions::Both;
        c.ipv4Address = *common::ParseIpv4("10.1.2.3");
        c.ipv4Mask = *common::ParseIpv4("255.255.255.0");
        c.ipv6Address = *common::ParseIpv6("fd00::5");
        return c;
    }();
    PrinterEndpoint tcp;
    tcp.address = L"10.1.2.3";
    tcp.tcpPort = 9100;
    struct Case {
        const char* what;
        std::wstring host;
        std::function<void(common::NetworkConfig&)> change;
        bool leaves;
        const wchar_t* newHost; // nullptr: none
    } cases[] = {
        {"nothing changes", L"10.1.2.3", [](auto&) {}, false, nullptr},
        {"the mask", L"10.1.2.3", [](auto& c) { c.ipv4Mask = 0xFFFF0000; }, false, nullptr},
        {"the gateway", L"10.1.2.3", [](auto& c) { c.ipv4Gateway = 0x0A010201; }, false, nullptr},
        {"a new address", L"10.1.2.3", [](auto& c) { c.ipv4Address = 0x0A010209; }, true,
         L"10.1.2.9"},
        {"DHCP", L"10.1.2.3", [](auto& c) { c.ipv4Dhcp = true; }, true, nullptr},
        {"LAN off", L"10.1.2.3", [](auto& c) { c.lanEnabled = false; }, true, nullptr},
        {"wireless", L"10.1.2.3", [](auto& c) { c.wired = false; }, true, nullptr},
        {"IPv4 off", L"10.1.2.3",
         [](auto& c) { c.ipVersions = common::NetworkConfig::IpVersions::V6Only; }, true, nullptr},
        {"IPv6 off", L"10.1.2.3",
         [](auto& c) { c.ipVersions = common::NetworkConfig::IpVersions::V4Only; }, false, nullptr},
        {"a new address and LAN off", L"10.1.2.3",
         [](auto& c) {
             c.ipv4Address = 0x0A010209;
             c.lanEnabled = false;
         },
         true, nullptr},
        {"reached through another address", L"192.0.2.7",
         [](auto& c) { c.ipv4Address = 0x0A010209; }, true, nullptr},
        {"a host name, new address", L"printer-7", [](auto& c) { c.ipv4Address = 0x0A010209; },
         true, L"10.1.2.9"},
        {"IPv6 host, IPv4 address", L"fd00::5", [](auto& c) { c.ipv4Address = 0x0A010209; }, false,
         nullptr},
        {"IPv6 host, new IPv6 address", L"fd00::5",
         [](auto& c) { c.ipv6Address = *common::ParseIpv6("fd00::9"); }, true, L"fd00::9"},
        {"IPv6 host, IPv6 by DHCP", L"fd00::5", [](auto& c) { c.ipv6Dhcp = true; }, true, nullptr},
    };
    for (const Case& c : cases) {
        common::NetworkConfig next = manual;
        c.change(next);
        PrinterEndpoint e = tcp;
        e.address = c.host;
        const NetcfgWriteEffect effect = NetcfgWriteEffectOf(e, manual, next);
        EXPECT_EQ(effect.leavesAddress, c.leaves) << c.what;
        EXPECT_EQ(effect.newHost.has_value(), c.newHost != nullptr) << c.what;
        // The value is only compared when a new host was expected and one came back; a wrong
        // presence has already failed the check above.
        if (c.newHost != nullptr && effect.newHost) {
            EXPECT_EQ(*effect.newHost, c.newHost) << c.what;
        }
        if (c.leaves) {
            // Every case that leaves the address must ask this exact question, with the host the
            // printer was reached at, and also give a reason.
            EXPECT_EQ(effect.confirmation, L"The printer will no longer be reachable at " + c.host +
                                               L" \u2014 continue?")
                << c.what;
            EXPECT_FALSE(effect.reason.empty()) << c.what;
        }
    }
    // Over USB nothing is left to confirm.
    common::NetworkConfig off = manual;
    off.lanEnabled = false;
    PrinterEndpoint usb;
    // A device path, not a network address: turning LAN off does not cut this connection, so there
    // is nothing to confirm.
    usb.address = L"/dev/usb/lp0";
    EXPECT_FALSE(NetcfgWriteEffectOf(usb, manual, off).leavesAddress);
}

TEST(NetworkPrintersTest, FollowsAPrinterToTheAddressItWasGiven) {
    // A simulator that listens where its configuration puts it: 127.0.0.2 now.
    common::NetworkConfig config;
    config.ipv4Address = *common::ParseIpv4("127.0.0.2");
    config.ipv4Mask = *common::ParseIpv4("255.0.0.0");
    sim::SimOptions o;
    o.model = 5;
    // The encoded configuration block is handed to the simulator as the configuration it holds, so
    // it listens at 127.0.0.2.
    const auto block = config.Encode();
    o.networkConfig.assign(block.begin(), block.end());
    LocalSim s(o, "127.0.0.2", true);
    const NetworkPrinter before = s.Printer();

    common::NetworkConfig moved = config;
    moved.ipv4Address = *common::ParseIpv4("127.0.0.3");
    const NetcfgWriteEffect effect = NetcfgWriteEffectOf(EndpointOf(before), config, moved);
    ASSERT_TRUE(effect.newHost.has_value());
    EXPECT_EQ(*effect.newHost, L"127.0.0.3");
    // The write goes to the printer at its old address, after which the simulator moves its
    // listener.
    common::WriteNetworkConfig(EndpointOf(before), moved);

    // Waits up to 5000 ms for the printer at the new host. The returned entry keeps the name and
    // port and changes only the host.
    const NetworkPrinter after = FollowNetworkPrinter(before, *effect.newHost, 5000);
    EXPECT_EQ(after.host, L"127.0.0.3");
    EXPECT_EQ(after.port, before.port);
    EXPECT_EQ(after.name, before.name);
    EXPECT_TRUE(ProbeNetworkPrinter(after, 1000).online);
    // The old address no longer answers, so the printer really moved.
    EXPECT_FALSE(ProbeNetworkPrinter(before, 1000).online);

    // A printer that does not come back is reported with its address.
    try {
        FollowNetworkPrinter(before, L"127.0.0.4", 600);
        ADD_FAILURE() << "followed a printer that is not there";
    } catch (const common::Exception& e) {
        EXPECT_TRUE(Has(e.what(), "did not answer at its new address 127.0.0.4")) << e.what();
    }
}
