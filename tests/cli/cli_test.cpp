// tm7xx as a technician runs it: a separate process talking to the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "cli/args.h"
#include "cli/commands.h"
#include "common/text.h"
#include "common/version.h"
#include "comms/socket.h"
#include "print/send_file.h"
#include "sim/simulator.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
std::string TcpAddress(const sim::SimServer& server) { return server.Endpoint(); }

bool WaitForJobs(const sim::PrinterSimulator& sim, uint32_t count) {
    for (int i = 0; i < 500 && sim.stats().jobs < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sim.stats().jobs >= count;
}

std::string FileArgument(const std::filesystem::path& p) { return common::ToUtf8(test::WidePath(p)); }

Bytes FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// RunCli in-process with its two streams kept apart.
struct Captured {
    int code;
    std::string out, err;
};
Captured RunIn(const std::vector<std::string>& words) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = cli::RunCli(words, out, err);
    const auto text = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            s.append(buffer, n);
        std::fclose(f);
        return s;
    };
    Captured r{code, text(out), ""};
    r.err = text(err);
    return r;
}

// Runs a test in another current folder and goes back.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

// Something on TCP that is not a printer: it answers whatever comes with an
// HTTP error page.
class NotAPrinter {
  public:
    NotAPrinter() {
        uint32_t error = 0;
        net::Startup(&error);
        listener_ = net::Listen("127.0.0.1", 0, &error);
        port_ = net::LocalPort(listener_);
        thread_ = std::thread([this] {
            const net::SocketHandle s = net::Accept(listener_, 10000);
            if (s == net::kInvalidSocket)
                return;
            uint8_t buffer[64];
            if (net::WaitReadable(s, 5000) > 0 && net::Recv(s, buffer, sizeof buffer) > 0) {
                const std::string page = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\n\r\n";
                net::Send(s, reinterpret_cast<const uint8_t*>(page.data()), page.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            net::Close(s);
        });
    }
    ~NotAPrinter() {
        thread_.join();
        net::Close(listener_);
    }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    net::SocketHandle listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};
} // namespace

TEST(CliTest, SendOverTcpAndTheUsbStandIn) {
    test::TempDir dir;
    const Bytes job = BuildOneLabelJob({{0xAA, 0x55}, {0x55, 0xAA}});
    test::WriteFileBytes(dir / "label.opl", job);
    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    auto usb = test::StartUsbStandIn(sim);
    const std::vector<std::vector<std::string>> targets{{"--tcp", TcpAddress(*tcp)},
                                                        {"--usb", usb->Endpoint(), "--model", "2"}};
    uint32_t jobs = 0;
    for (const auto& target : targets) {
        std::vector<std::string> args{"send", FileArgument(dir / "label.opl")};
        args.insert(args.end(), target.begin(), target.end());
        const test::ChildResult r = test::RunChild(TM7XX_CLI_PATH, args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Processing 30 bytes of data..."), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("  * Dispatching OPL file (5 commands, 30 bytes total)"), std::string::npos);
        ASSERT_TRUE(WaitForJobs(sim, ++jobs));
        EXPECT_EQ(sim.jobs().back().raw, job);
    }
}

TEST(CliTest, SendReportsFailureWithExitCodeOne) {
    test::TempDir dir;
    sim::SimOptions busy;
    busy.busyCount = 1000;
    sim::PrinterSimulator sim(busy);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::WriteFileBytes(dir / "label.opl", BuildOneLabelJob({{0xFF}}));
    const test::ChildResult r = test::RunChild(
        TM7XX_CLI_PATH, {"send", FileArgument(dir / "label.opl"), "--tcp", TcpAddress(*tcp)});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Error   File send failed: Printer reports bad status. PrSt=4"), std::string::npos)
        << r.output;
}

TEST(CliTest, ConnectionDroppedMidJobOverTcpIsAFailedSend) {
    test::TempDir dir;
    sim::SimOptions dropping;
    dropping.dropAfterBytes = 100000;
    sim::PrinterSimulator sim(dropping);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    // More than the simulator reads at once, so that bytes are still on their way
    // (or in its buffers) when it drops; little enough that the sockets' buffers
    // may take all of it, so the send itself can end without an error.
    std::vector<std::vector<uint8_t>> lines(4000, std::vector<uint8_t>(100, 0x5A));
    const Bytes job = BuildOneLabelJob(std::move(lines));
    test::WriteFileBytes(dir / "label.opl", job);
    const test::ChildResult r = test::RunChild(
        TM7XX_CLI_PATH, {"send", FileArgument(dir / "label.opl"), "--tcp", TcpAddress(*tcp)});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Error   File send failed: Socket "), std::string::npos) << r.output;
    EXPECT_LT(sim.stats().bytesReceived, job.size());
}

TEST(CliTest, LockHeldByAnotherProcess) {
    test::TempDir dir;
    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::WriteFileBytes(dir / "label.opl", BuildOneLabelJob({{0xFF}}));
    const std::string key = test::UniqueName("Tagmate queue");
    test::ChildProcess holder(TM7XX_LOCKHOLDER_PATH, {key, "5000", (dir / "ready").string()}, dir / "h.txt");
    ASSERT_TRUE(test::WaitForFile(dir / "ready", 30000)) << holder.Output();
    const test::ChildResult r = test::RunChild(
        TM7XX_CLI_PATH, {"send", FileArgument(dir / "label.opl"), "--tcp", TcpAddress(*tcp), "--name", key});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("File send failed: "), std::string::npos) << r.output;
    EXPECT_EQ(sim.stats().bytesReceived, 0u);
}

TEST(CliTest, StatusPrintsTheBlockOrSaysTheModelIsWrong) {
    // A printer's real model against the one given: the right one reads; a
    // wrong one is said to be wrong, with the likely model, and nothing is "ready".
    const struct {
        int printerModel;
        const char* given;
        int exitCode;
        const char* says;
    } cases[] = {
        {4, "4", 0, "sku:         DUAL-1"},
        {4, "1", 1, "the printer is likely a model 4 or 6 (--model 4)"},
        {2, "6", 1, "the printer is likely one of the 32-byte models (--model 1)"},
        // On USB a read that runs out of time throws; the 32 bytes before it
        // still say which models answer that way.
        {1, "4", 1, "the printer is likely one of the 32-byte models (--model 1)"},
    };
    size_t row = 0;
    for (const auto& c : cases) {
        sim::SimOptions o;
        o.model = c.printerModel;
        o.sku = "DUAL-1";
        sim::PrinterSimulator sim(o);
        auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
        if (++row == std::size(cases)) {
            auto usb = test::StartUsbStandIn(sim);
            const Captured r = RunIn({"status", "--usb", usb->Endpoint(), "--model", c.given});
            EXPECT_EQ(r.code, c.exitCode) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            continue;
        }
        test::TempDir dir;
        FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cli::RunCli({"status", "--tcp", TcpAddress(*tcp), "--model", c.given}, out, out),
                  c.exitCode);
        std::fclose(out);
        std::ifstream in(dir / "out.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.exitCode == 0) {
            EXPECT_NE(text.find("status:      0"), std::string::npos) << text;
        }
        // A send to the same printer with the wrong model is no job.
        test::WriteFileBytes(dir / "label.opl", BuildOneLabelJob({{0xFF}}));
        const test::ChildResult r = test::RunChild(
            TM7XX_CLI_PATH, {"send", FileArgument(dir / "label.opl"), "--tcp", TcpAddress(*tcp),
                             "--model", c.given});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.exitCode == 0 ? "Dispatching" : c.says), std::string::npos)
            << r.output;
    }
}

TEST(CliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"send"},
        {"send", "a.opl"},
        {"send", "a.opl", "--usb", "/dev/usb/lp0", "--tcp", "127.0.0.1"},
        {"send", "a.opl", "--tcp", "127.0.0.1", "--model", "10"},
        {"send", "a.opl", "--tcp", "127.0.0.1:99999"},
        {"send", "a.opl", "--tcp", "127.0.0.1:"},
        {"send", "a.opl", "--tcp", "[::1"},
        {"send", "a.opl", "b.opl", "--tcp", "127.0.0.1"},
        {"status", "--tcp"},
        {"status", "--bogus"},
    };
    test::TempDir dir;
    FILE* sink = std::fopen((dir / "sink.txt").string().c_str(), "w");
    for (const auto& words : cases) {
        std::string joined;
        for (const auto& w : words)
            joined += w + " ";
        EXPECT_EQ(cli::RunCli(words, sink, sink), 2) << joined;
    }
    EXPECT_EQ(cli::RunCli({"send", "--help"}, sink, sink), 0);
    std::fclose(sink);
}

// The program's own version: the project's number, and for a development build
// the commit it came from; the same text the packages and the About box show.
TEST(CliTest, VersionIsTheProjectsNumberAndTheCommit) {
    const std::string version = common::ProgramVersion();
    const std::regex form(std::string("^") +
                          std::regex_replace(TM7XX_PROJECT_VERSION, std::regex("\\."), "\\.") +
                          "(-dev\\+g[0-9a-f]{10}(\\.dirty)?)?$");
    EXPECT_TRUE(std::regex_match(version, form)) << version;
    EXPECT_TRUE(std::regex_match(common::ProgramBuildDate(),
                                 std::regex("^20[0-9]{2}-[01][0-9]-[0-3][0-9]$")))
        << common::ProgramBuildDate();

    test::ChildResult r = test::RunChild(TM7XX_CLI_PATH, {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    std::erase(r.output, '\r'); // the Windows console's line end
    EXPECT_EQ(r.output, "tm7xx " + version + "\n");
}

TEST(CliTest, TargetParsing) {
    const std::vector<std::string> words{"--tcp", "[::1]:9200", "--model", "6", "--name", "Front desk"};
    const PrinterEndpoint e = cli::ParseTarget(cli::Args(words, cli::kTargetOptions, {}));
    EXPECT_EQ(e.address, L"::1");
    EXPECT_EQ(e.tcpPort, 9200);
    EXPECT_EQ(e.model, 6);
    EXPECT_EQ(e.lockKey, L"Front desk");
    const PrinterEndpoint d = cli::ParseTarget(cli::Args({"--tcp", "localhost"}, cli::kTargetOptions, {}));
    EXPECT_EQ(d.tcpPort, 9100);
    EXPECT_EQ(d.model, 1);
    EXPECT_EQ(d.lockKey, L"localhost"); // the address as given
    EXPECT_FALSE(d.address.empty());
    const PrinterEndpoint u = cli::ParseTarget(cli::Args({"--usb", "/dev/usb/lp0"}, cli::kTargetOptions, {}));
    EXPECT_EQ(u.tcpPort, 0);
    EXPECT_EQ(u.address, L"/dev/usb/lp0");
#if !defined(_WIN32)
    // A USB path the inventory knows brings its model; --model still wins.
    test::TempDir sysfs;
    test::AddFakeUsbDevice(sysfs.path(), {"3-1", "f0a5", "0144", "D1", "Tagmate Dual", "07", true, "lp5"});
    ::setenv("TM7XX_SYSFS_ROOT", sysfs.path().c_str(), 1);
    const int known =
        cli::ParseTarget(cli::Args({"--usb", "/dev/usb/lp5"}, cli::kTargetOptions, {})).model;
    const int given = cli::ParseTarget(
        cli::Args({"--usb", "/dev/usb/lp5", "--model", "2"}, cli::kTargetOptions, {})).model;
    const int unknown =
        cli::ParseTarget(cli::Args({"--usb", "/dev/usb/lp6"}, cli::kTargetOptions, {})).model;
    ::unsetenv("TM7XX_SYSFS_ROOT");
    EXPECT_EQ(known, 4);
    EXPECT_EQ(given, 2);
    EXPECT_EQ(unknown, 1);
#endif
}

TEST(CliTest, SimulatorRunsAsItsOwnProcess) {
    test::TempDir dir;
    const auto ready = dir / "endpoint.txt";
    test::ChildProcess simProcess(TM7XX_SIM_PATH,
                                  {"--tcp", "127.0.0.1:0", "--model", "6", "--layout", "plain",
                                   "--busy", "1", "--ready-file", ready.string(), "--quiet"},
                                  dir / "sim.txt");
    ASSERT_TRUE(test::WaitForFile(ready, 30000)) << simProcess.Output();
    std::ifstream in(ready);
    std::string endpoint;
    std::getline(in, endpoint);
    while (!endpoint.empty() && (endpoint.back() == '\r' || endpoint.back() == ' '))
        endpoint.pop_back();
    // The first answer is "busy", the second the ready status of a 70-byte model.
    for (const char* expected : {"status:      4", "status:      0"}) {
        const test::ChildResult r =
            test::RunChild(TM7XX_CLI_PATH, {"status", "--tcp", endpoint, "--model", "6"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("layout:      plain"), std::string::npos) << r.output;
    }
}

TEST(CliTest, ZplDumpShowsHowALabelWasRead) {
    test::TempDir dir;
    // A changed tilde, delimiter and caret; a line break inside field data.
    test::WriteFileBytes(dir / "label.zpl",
                         {'~', 'C', 'T', '#', '^', 'X', 'A', '^', 'C', 'D', ';', '^', 'A', '0', 'N',
                          ';', '2', '5', '^', 'F', 'D', 'a', '\n', 'b', '#', 'C', 'C', '+', '+',
                          'G', 'B', '9', '+', 'X', 'Z'});
    FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cli::RunCli({"zpl", "dump", FileArgument(dir / "label.zpl")}, out, out), 0);
    std::fclose(out);
    std::ifstream in(dir / "out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "    1  CT  SetTilde: #",
                         "    2  XA  FormatStart",
                         "    3  CD  SetDelim: ;",
                         "    4  A0  SelectFont: #0, 25x---, Orient=N, Drv=---",
                         "    5  FD  Data: a\\nb",
                         "    6  CC  SetCaret: +",
                         "    7  GB  GraphicBox: 9x--- thick=---, color=---, rad=---",
                         "    8  XZ  FormatEnd",
                         "8 tokens / 8 commands",
                     }));
    // Two byte-order marks: the dump reads the file as the converter does,
    // which skips both.
    test::WriteFileBytes(dir / "marked.zpl", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, '^', 'X', 'A', '^', 'X', 'Z'});
    out = std::fopen((dir / "marked.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cli::RunCli({"zpl", "dump", FileArgument(dir / "marked.zpl")}, out, out), 0);
    std::fclose(out);
    std::ifstream marked(dir / "marked.txt");
    const std::string dump((std::istreambuf_iterator<char>(marked)), {});
    EXPECT_EQ(dump, "    1  XA  FormatStart\n    2  XZ  FormatEnd\n2 tokens / 2 commands\n");
    EXPECT_EQ(cli::RunCli({"zpl", "dump", FileArgument(dir / "missing.zpl")}, stderr, stderr), 1);
    EXPECT_EQ(cli::RunCli({"zpl", "frob"}, stderr, stderr), 2);
}

TEST(CliTest, ConvertWritesTheJobAndItsPreview) {
    test::TempDir dir;
    const std::string zpl = "^XA^FO10,10^GB100,50,50^FS^XZ";
    test::WriteFileBytes(dir / "box.zpl", Bytes(zpl.begin(), zpl.end()));
    FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "box.opl"),
                           "--png", FileArgument(dir / "box.png"), "--resolution", "300", "--rotation", "90"},
                          out, out),
              0);
    std::fclose(out);
    std::ifstream log(dir / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    // 110 x 60 dots at 300 dpi end at 109 x 60 pixels; turned by 90 degrees.
    EXPECT_NE(text.find("  * Dispatching ZPL file (64x112, 29 bytes total)"), std::string::npos) << text;
    std::ifstream job(dir / "box.opl", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(job)), {});
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0x1B, 0x45, 0x1B, 0x51}));
    std::ifstream png(dir / "box.png", std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(png)), {});
    ASSERT_GT(image.size(), 24u);
    // The preview is the job's raster: its width, and its lines after the
    // trailing blank ones were trimmed.
    EXPECT_EQ(image[19], 64);
    EXPECT_EQ(image[23], ReadLe32(bytes.data() + 14));
    EXPECT_LE(image[23], 112);

    test::WriteFileBytes(dir / "noise.bin", {'n', 'o', 'i', 's', 'e'});
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "noise.bin"), "-o", FileArgument(dir / "n.opl")},
                          stderr, stderr),
              1);
    // A label larger than any surface is refused: no job, exit 1.
    const std::string huge = "^XA^FO0,0^GB40000,10,3^FS^XZ";
    test::WriteFileBytes(dir / "huge.zpl", Bytes(huge.begin(), huge.end()));
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "huge.zpl"), "-o", FileArgument(dir / "huge.opl")},
                          stderr, stderr),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.opl"));
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "far.opl"),
                           "--offset-x", "10000"},
                          stderr, stderr),
              1);
    // -v names the fields that are read but not drawn.
    const std::string qr = "^XA^FO10,10^GB100,50,50^FS^FO20,80^BQN,2,5^FDQA,12345^FS^XZ";
    test::WriteFileBytes(dir / "qr.zpl", Bytes(qr.begin(), qr.end()));
    out = std::fopen((dir / "qr.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "qr.zpl"), "-o", FileArgument(dir / "qr.opl"),
                           "--png", FileArgument(dir / "qr.png"), "-v"},
                          out, out),
              0);
    std::fclose(out);
    std::ifstream verbose(dir / "qr.txt");
    const std::string named((std::istreambuf_iterator<char>(verbose)), {});
    EXPECT_NE(named.find("  * barcode field of type Q at 20,80 is not drawn (8 bytes of data)"),
              std::string::npos)
        << named;
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "--rotation", "45"}, stderr, stderr), 2);
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "--resolution", "250"}, stderr, stderr), 2);
    // The printer classes by their dots per inch: 203 is 8 dots/mm, as 200 is.
    for (const char* r : {"152", "203"}) {
        const std::string base = std::string("res") + r;
        EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / (base + ".opl")),
                               "--png", FileArgument(dir / (base + ".png")), "--resolution", r},
                              stderr, stderr),
                  0)
            << r;
    }
    EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "res200.opl"),
                           "--png", FileArgument(dir / "res200.png"), "--resolution", "200"},
                          stderr, stderr),
              0);
    std::ifstream job203(dir / "res203.opl", std::ios::binary), job200(dir / "res200.opl", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(job203)), {}), Bytes((std::istreambuf_iterator<char>(job200)), {}));
    // --media: the label's size in the printer dialect where it gives none,
    // in dots or millimetres (at 8 dots/mm by default).
    const struct {
        const char* media;
        const char* dispatched; // the label's pixels
    } media[] = {
        {"406x203", "(600x304,"},
        {"50.8x25.4mm", "(600x304,"},
    };
    for (const auto& m : media) {
        out = std::fopen((dir / "media.txt").string().c_str(), "w+b");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "media.opl"),
                               "--png", FileArgument(dir / "media.png"), "--zpl-dialect", "printer",
                               "--resolution", "203", "--media", m.media},
                              out, out),
                  0)
            << m.media;
        std::fclose(out);
        std::ifstream mediaLog(dir / "media.txt");
        const std::string logged((std::istreambuf_iterator<char>(mediaLog)), {});
        EXPECT_NE(logged.find(m.dispatched), std::string::npos) << m.media << "\n" << logged;
    }
    for (const char* bad : {"50x", "x50", "0x10", "-5x10", "10x10cm", "40000x10", "ax1"})
        EXPECT_EQ(cli::RunCli({"convert", FileArgument(dir / "box.zpl"), "--media", bad}, stderr, stderr), 2)
            << bad;
}

// --zpl-dialect picks how convert and zpl dump read a label, over the
// ZplDialect setting: a driver-wrapped file is no ZPL to the driver's dialect.
TEST(CliTest, ZplDialectOption) {
    test::TempDir dir;
    const std::string zpl = "@PJL ENTER LANGUAGE=ZPL\r\n^XA^FT20,60^A0N,40^FDHi^FS^XZ";
    test::WriteFileBytes(dir / "wrapped.zpl", Bytes(zpl.begin(), zpl.end()));
    const auto run = [&](const std::vector<std::string>& words, std::string& text) {
        FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
        EXPECT_NE(out, nullptr);
        const int code = cli::RunCli(words, out, out);
        std::fclose(out);
        std::ifstream in(dir / "out.txt");
        text.assign((std::istreambuf_iterator<char>(in)), {});
        return code;
    };
    std::string text;
    EXPECT_EQ(run({"convert", FileArgument(dir / "wrapped.zpl"), "-o", FileArgument(dir / "p.opl"),
                   "--png", FileArgument(dir / "p.png"), "--zpl-dialect", "printer"},
                  text),
              0)
        << text;
    EXPECT_NE(text.find("  * Dispatching ZPL file ("), std::string::npos) << text;
    EXPECT_EQ(run({"convert", FileArgument(dir / "wrapped.zpl"), "-o", FileArgument(dir / "d.opl"),
                   "--zpl-dialect", "driver"},
                  text),
              1)
        << text;
    EXPECT_EQ(run({"zpl", "dump", FileArgument(dir / "wrapped.zpl"), "--zpl-dialect", "printer"}, text), 0);
    EXPECT_NE(text.find("    2  FT  FieldTypeset: [20, 60], Align=---\n"), std::string::npos) << text;
    EXPECT_NE(text.find("6 tokens / 6 commands\n"), std::string::npos) << text;
    EXPECT_EQ(run({"zpl", "dump", FileArgument(dir / "wrapped.zpl"), "--zpl-dialect", "driver"}, text), 0);
    EXPECT_EQ(text, "0 tokens / 0 commands\n");
    for (const char* command : {"convert", "send"}) {
        std::vector<std::string> words{command, FileArgument(dir / "wrapped.zpl"), "--zpl-dialect",
                                       "laser"};
        if (std::string(command) == "send")
            words.insert(words.end(), {"--tcp", "127.0.0.1:9"});
        EXPECT_EQ(run(words, text), 2) << command;
        EXPECT_NE(text.find("--zpl-dialect is driver or printer, not 'laser'"), std::string::npos) << text;
    }
}

// convert never writes over the file it reads: not under the default name in
// the current folder, not by -o or --png, not by another spelling of it or a
// hard link to it.
TEST(CliTest, ConvertRefusesAnOutputThatIsItsInput) {
    test::TempDir dir;
    const std::string zpl = "^XA^FO10,10^GB100,50,50^FS^XZ";
    const Bytes label(zpl.begin(), zpl.end());
    test::WriteFileBytes(dir / "label.opl", label);
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_hard_link(dir / "label.opl", dir / "sub" / "linked.opl");
    const std::string input = FileArgument(dir / "label.opl");
    const std::vector<std::vector<std::string>> cases{
        {"convert", "label.opl"}, // the default job name is the input's own
        {"convert", input, "-o", input},
        {"convert", input, "-o", FileArgument(dir / "sub" / ".." / "label.opl")},
        {"convert", input, "-o", FileArgument(dir / "sub" / "linked.opl")},
        {"convert", input, "-o", FileArgument(dir / "job.opl"), "--png", input},
    };
    InFolder here(dir.path());
    for (const auto& words : cases) {
        const Captured r = RunIn(words);
        EXPECT_EQ(r.code, 1) << words.back() << "\n" << r.out;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(FileBytes(dir / "label.opl"), label) << words.back();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "job.opl"));
}

// A preview only where one was asked for, and one that cannot be written is a
// failure that says why.
TEST(CliTest, ConvertWritesAPreviewOnlyWhereAsked) {
    test::TempDir dir;
    const std::string zpl = "^XA^FO10,10^GB100,50,50^FS^XZ";
    test::WriteFileBytes(dir / "box.zpl", Bytes(zpl.begin(), zpl.end()));
    std::filesystem::create_directory(dir / "work");
    InFolder here(dir / "work");
    // -o alone: the job, and no box.png here or anywhere.
    Captured r =
        RunIn({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "out.opl")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.opl"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
    EXPECT_FALSE(std::filesystem::exists(dir / "box.png"));
    // Neither name: the job and its preview side by side in the current folder.
    r = RunIn({"convert", FileArgument(dir / "box.zpl")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "box.opl"));
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "box.png"));
    // A preview that cannot be written: exit 1, with the folder that is missing.
    r = RunIn({"convert", FileArgument(dir / "box.zpl"), "-o", FileArgument(dir / "p.opl"), "--png",
               FileArgument(dir / "absent" / "p.png")});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("tm7xx: cannot write the preview " + (dir / "absent" / "p.png").string() +
                         ": the folder " + (dir / "absent").string() + " does not exist"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("no one-bit raster"), std::string::npos) << r.out;
    // A file that is not there: the reason, and a last line.
    r = RunIn({"convert", FileArgument(dir / "missing.zpl"), "-o", FileArgument(dir / "m.opl")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Error   Cant read file: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.zpl ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
              "tm7xx: no job was produced\n");
}

#if !defined(_WIN32)
// --usb takes a character device: a regular file is refused by name and keeps
// its bytes.
TEST(CliTest, UsbPathThatIsAFileIsRefused) {
    test::TempDir dir;
    const Bytes important{'i', 'm', 'p', 'o', 'r', 't', 'a', 'n', 't', '\n'};
    test::WriteFileBytes(dir / "v.txt", important);
    const Captured r = RunIn({"status", "--usb", (dir / "v.txt").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        r.err,
        "tm7xx: status failed: Unable to open USB device for writing: " + (dir / "v.txt").string() +
            " is not a character device (a USB printer is one, such as /dev/usb/lp0)\n");
    EXPECT_EQ(FileBytes(dir / "v.txt"), important);
}
#endif

// A version reply has its shape: what another device answers is no version.
TEST(CliTest, VersionRefusesAReplyThatIsNoVersion) {
    NotAPrinter web;
    const Captured r = RunIn({"version", "--tcp", web.Endpoint()});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tm7xx: version failed: The reply is not a firmware version reply: its "
                         "mode reads ' Req', neither FWAP (application) nor FWBL (bootloader)"),
              std::string::npos)
        << r.err;
}

// netcfg set reads the configuration back: a printer that dropped the write
// is a failure that shows what it still has.
TEST(CliTest, NetcfgSetThatDidNotTakeFails) {
    sim::SimOptions dropping;
    dropping.dropAfterBytes = 20; // inside the write of the block
    sim::PrinterSimulator sim(dropping);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const Bytes before = sim.networkConfig();
    const Captured r = RunIn({"netcfg", "set", "--tcp", TcpAddress(*tcp), "--ip", "10.9.9.9"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim.networkConfig(), before);
    // Mostly the write itself ends without an error, and only the read-back
    // shows it did not take; sometimes the socket's close already notices.
    if (r.err.find("netcfg set (writing) failed: ") == std::string::npos) {
        EXPECT_NE(r.err.find("the printer did not take the configuration; it reads back as:\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("  ipv4 address: 192.168.1.20   (written: 10.9.9.9)\n"),
                  std::string::npos)
            << r.err;
    }
}

// Error rows and the reason of an exit 1 go to standard error; the tool's
// version; "--" ends the options.
TEST(CliTest, WhatATechnicianReads) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "noise.bin", {'n', 'o', 'i', 's', 'e'});
    Captured r = RunIn({"send", FileArgument(dir / "noise.bin"), "--tcp", "127.0.0.1:9"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.substr(r.err.rfind("tm7xx: "))
                  .rfind("tm7xx: nothing was sent: the file is none "
                         "of the kinds send takes",
                         0),
              0u)
        << r.err;
    sim::SimOptions busy;
    busy.busyCount = 1000;
    sim::PrinterSimulator sim(busy);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::WriteFileBytes(dir / "label.opl", BuildOneLabelJob({{0xFF}}));
    r = RunIn({"send", FileArgument(dir / "label.opl"), "--tcp", TcpAddress(*tcp)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error   File send failed: Printer reports bad status. PrSt=4\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tm7xx: send failed: File send failed: Printer reports bad status"),
              std::string::npos)
        << r.err;

    r = RunIn({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("tm7xx ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
    // After "--" a name that looks like an option is a file.
    test::WriteFileBytes(dir / "-v", {'^', 'X', 'A', '^', 'X', 'Z'});
    InFolder here(dir.path());
    r = RunIn({"zpl", "dump", "--", "-v"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "    1  XA  FormatStart\n    2  XZ  FormatEnd\n2 tokens / 2 commands\n");
    EXPECT_EQ(RunIn({"zpl", "dump", "-v"}).code, 2);
}

#if !defined(_WIN32)
// Ctrl+C during the bootloader wait: the update stops cleanly, sends no byte
// of the image, and says what state the printer is in and how to go on.
TEST(CliTest, FirmwareCtrlCStopsCleanlyAndSaysHowToRecover) {
    test::TempDir dir;
    sim::SimOptions o;
    o.model = 8;
    o.restartDelayMs = 5000;
    sim::PrinterSimulator sim(o);
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::WriteFileBytes(dir / "fw.bin", Bytes(65536, 0x5A));
    test::ChildProcess update(
        TM7XX_CLI_PATH,
        {"firmware", FileArgument(dir / "fw.bin"), "--tcp", TcpAddress(*tcp), "--model", "8"},
        dir / "out.txt");
    // The wait is shown while it lasts.
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = update.Output().find("waiting for the printer (1 s)") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << update.Output();
    ASSERT_TRUE(update.Interrupt());
    ASSERT_TRUE(update.Wait(30000)) << update.Output();
    const std::string text = update.Output();
    EXPECT_EQ(update.ExitCode(), 1) << text;
    EXPECT_NE(text.find("switching the printer into its bootloader"), std::string::npos) << text;
    EXPECT_NE(text.find("tm7xx: The update was stopped while the printer restarted into its "
                        "bootloader, before any byte of the image\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("run 'tm7xx firmware " + FileArgument(dir / "fw.bin") +
                        "' again with --no-bl-check"),
              std::string::npos)
        << text;
    EXPECT_EQ(sim.stats().bootloaderSwitches, 1u);
    EXPECT_EQ(sim.stats().firmwareHeaders, 0u);
}
#endif
