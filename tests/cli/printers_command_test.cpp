// tm7xx printers and --printer NAME: the network printer list the tool shares
// with the program, and a network configuration write that moves a printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli/commands.h"
#include "common/text.h"
#include "devices/network_printers.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/devices/network_list_scope.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
// stdout and stderr share one file, closed before reading, so the text holds both.
std::pair<int, std::string> RunTool(const std::vector<std::string>& words) {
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

// The name is looked up in the shared list by its wide form.
std::optional<NetworkPrinter> Listed(const std::string& name) {
    return FindNetworkPrinter(common::FromUtf8(name));
}
} // namespace

TEST(PrintersCommandTest, TheToolAndTheProgramShareTheList) {
    test::NetworkListScope scope;
    sim::SimOptions o;
    o.model = 9;
    o.versionText = "TD840 v3";
    sim::PrinterSimulator sim(o);
    auto server = sim::StartTcpServer(sim, "127.0.0.1", 0);
    // Unique names keep these entries apart from any already in the list.
    const std::string detected = test::UniqueName("Tape");
    // This name contains non-ASCII UTF-8 bytes, so it checks that the name survives conversion to
    // wide and back.
    const std::string given = test::UniqueName("B\xC3\xBCro 2");

    // The tool (its own process) writes; the library reads.
    test::ChildResult r = test::RunChild(
        TM7XX_CLI_PATH, {"printers", "add", detected, server->Endpoint(), "--detect"});
    // --detect asks the simulator, whose model 9 and version text must appear in the child's
    // output.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "detected model 9 (TD840), firmware 1.20 (3/45) TD840 v3"))
        << r.output;
    // The bracketed IPv6 form is split into host ::1 and port 9300, with the brackets dropped, as
    // the checks below show.
    r = test::RunChild(TM7XX_CLI_PATH, {"printers", "add", given, "[::1]:9300", "--model", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto tape = Listed(detected);
    ASSERT_TRUE(tape.has_value());
    // The stored host and port, joined again, must equal the endpoint the printer was added at.
    EXPECT_EQ(common::ToUtf8(tape->host) + ":" + std::to_string(tape->port), server->Endpoint());
    EXPECT_EQ(tape->model, 9);
    const auto office = Listed(given);
    ASSERT_TRUE(office.has_value());
    EXPECT_EQ(office->host, L"::1");
    EXPECT_EQ(office->port, 9300);
    EXPECT_EQ(office->model, 3);

    // The library writes; the tool reads and removes.
    NetworkPrinter moved = *office;
    moved.host = L"10.9.8.7";
    // The entry saved by the library must show its new host in the child's JSON list.
    SaveNetworkPrinter(moved);
    r = test::RunChild(TM7XX_CLI_PATH, {"printers", "list", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, R"("host": "10.9.8.7", "port": 9300, "model": 3})")) << r.output;
    r = test::RunChild(TM7XX_CLI_PATH, {"printers", "remove", given});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Listed(given).has_value());

    // What is refused changes nothing: a host that is no host, a printer that
    // does not answer, a name that is not listed.
    const size_t count = LoadNetworkPrinters().size();
    // A host containing a space is a usage error.
    EXPECT_EQ(RunTool({"printers", "add", "X", "a host"}).first, 2);
    std::string gone;
    {
        sim::PrinterSimulator nobody;
        // The server handle lasts only for this statement and the simulator only for this block,
        // so the kept endpoint has nothing behind it for the test.
        gone = sim::StartTcpServer(nobody, "127.0.0.1", 0)->Endpoint();
    }
    const auto [failed, why] = RunTool({"printers", "add", "X", gone});
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(Has(why, "nothing was added")) << why;
    // Removing a name that was already removed exits 1.
    EXPECT_EQ(RunTool({"printers", "remove", given}).first, 1);
    // None of the three refusals changed the number of entries.
    EXPECT_EQ(LoadNetworkPrinters().size(), count);
    // Removes the entry the child added; the other entry was removed above.
    RemoveNetworkPrinter(common::FromUtf8(detected));
}

TEST(PrintersCommandTest, NetcfgWriteAsksFirstAndTheListFollowsThePrinter) {
    test::NetworkListScope scope;
    // No terminal to answer from, whoever runs the test.
#ifdef _WIN32
    ASSERT_NE(std::freopen("NUL", "r", stdin), nullptr);
#else
    // With stdin on the null device the question cannot be answered, so a write without --yes is
    // refused.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
#endif
    common::NetworkConfig config;
    config.ipv4Address = *common::ParseIpv4("127.0.0.2");
    config.ipv4Mask = *common::ParseIpv4("255.0.0.0");
    sim::SimOptions o;
    const auto block = config.Encode();
    o.networkConfig.assign(block.begin(), block.end());
    sim::PrinterSimulator sim(o);
    auto server = sim::StartTcpServer(sim, "127.0.0.2", 0, true);
    const std::string ep = server->Endpoint();
    const std::string name = test::UniqueName("Desk");
    SaveNetworkPrinter({common::FromUtf8(name), L"127.0.0.2",
                        static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1))), 1});

    EXPECT_EQ(RunTool({"status", "--printer", name}).first, 0);
    // A name not in the list, or a name together with --tcp, exits 2.
    EXPECT_EQ(RunTool({"status", "--printer", name + "-not-listed"}).first, 2);
    EXPECT_EQ(RunTool({"status", "--printer", name, "--tcp", ep}).first, 2);

    auto [refused, question] = RunTool({"netcfg", "set", "--printer", name, "--ip", "127.0.0.3"});
    EXPECT_EQ(refused, 1);
    // The question names the address the printer leaves; with no answer the tool exits 1 before
    // writing.
    EXPECT_TRUE(Has(question, "The printer will no longer be reachable at 127.0.0.2 \xE2\x80\x94 "
                              "continue?"))
        << question;
    // configWrites at 0 shows nothing reached the printer.
    EXPECT_EQ(sim.stats().configWrites, 0u);

    auto [code, text] = RunTool({"netcfg", "set", "--printer", name, "--ip", "127.0.0.3", "--yes"});
    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(Has(text, "now points there")) << text;
    EXPECT_TRUE(Has(text, "ipv4 address: 127.0.0.3")) << text; // read back at the new address
    EXPECT_EQ(sim.stats().configWrites, 1u);
    ASSERT_TRUE(Listed(name).has_value());
    // The listed entry now holds the new address, so the status call by name below reaches it
    // there.
    EXPECT_EQ(Listed(name)->host, L"127.0.0.3");
    auto [after, status] = RunTool({"status", "--printer", name});
    EXPECT_EQ(after, 0) << status;

    // LAN off: written, nothing to follow, nothing to read back from.
    auto [offCode, offText] =
        RunTool({"netcfg", "set", "--printer", name, "--lan", "off", "--yes"});
    EXPECT_EQ(offCode, 0) << offText;
    EXPECT_TRUE(Has(offText, "no longer answers at 127.0.0.3 (its LAN goes off), so it could not be read back")) << offText;
    // With the LAN off there is no new address, so the entry keeps 127.0.0.3.
    EXPECT_EQ(Listed(name)->host, L"127.0.0.3");
    // Removes the test's entry so the list is as it was before.
    RemoveNetworkPrinter(common::FromUtf8(name));
}
