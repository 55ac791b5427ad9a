// tm7xx script check | run, and bitmaps through convert and send.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli/commands.h"
#include "common/text.h"
#include "print/bitmap.h"
#include "sim/simulator.h"
#include "tests/support/bitmap_files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
// Converts through the wide form so a path with non-ASCII characters reaches the tool as UTF-8,
// the same form the tool prints back, which lets the tests compare paths inside its messages.
std::string FileArgument(const std::filesystem::path& p) {
    return common::ToUtf8(test::WidePath(p));
}

// Writes the string's bytes unchanged, so the line ends stay "\n" and script error messages count
// lines exactly as written here.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    test::WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

// Runs the tool in this process with stdout and stderr in one file.
std::pair<int, std::string> RunTool(const std::vector<std::string>& words) {
    test::TempDir dir;
    FILE* out = std::fopen((dir / "out.txt").string().c_str(), "w+b");
    // The same FILE is passed as both streams, so rows and error messages appear in the file in
    // the order the tool wrote them.
    const int code = cli::RunCli(words, out, out);
    // Closing flushes the buffered output before the file is read back; the text is read before
    // dir goes out of scope and removes the folder.
    std::fclose(out);
    std::ifstream in(dir / "out.txt", std::ios::binary);
    return {code, std::string((std::istreambuf_iterator<char>(in)), {})};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A missing file gives an empty Bytes rather than an error, so a comparison against expected
// contents simply fails.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}
} // namespace

TEST(ScriptCommandTest, CheckPrintsTheTreeOrTheParseError) {
    test::TempDir dir;
    // Only the size matters here: check reports a send_file by its name and its 1234 bytes,
    // without sending it.
    test::WriteFileBytes(dir / "label.opl", Bytes(1234, 0x1B));
    // Twelve commands follow the comment row; the last send_raw holds 66 hex digits, i.e. 33 bytes
    // of 0xAA, one more than the 32 that check prints.
    WriteText(dir / "talk.dsl", "# status, then the version twice\n"
                                "msg Asking\n"
                                "send_raw 1B4101\n"
                                "recv 32\n"
                                "loop 2, 100\n"
                                "  loop 3\n"
                                "    send_raw 1B56\n"
                                "  loop end\n"
                                "  recv_file 34, +versions.bin\n"
                                "loop end\n"
                                "send_file label.opl\n"
                                "send_raw " + std::string(66, 'A') + "\n"
                                "set on_error=continue\n");
    // check takes no connection option, since it only parses and prints.
    auto [code, text] = RunTool({"script", "check", FileArgument(dir / "talk.dsl")});
    EXPECT_EQ(code, 0) << text;
    // Each send shows what it sends: the bytes (32 at most) or the file and its size.
    EXPECT_EQ(text, "\u2022 Asking\n"
                    "\u2022 Send []\n"
                    "  bytes: 1B 41 01\n"
                    "\u2022 Recv 32 bytes\n"
                    "\u250F Loop count=2, delay=100\n"
                    "  \u250F Loop count=3, delay=0\n"
                    "    \u2022 Send []\n"
                    "      bytes: 1B 56\n"
                    "  \u2517 Loop end\n"
                    "  \u2022 Recv 34 bytes\n"
                    "\u2517 Loop end\n"
                    "\u2022 Send [+]\n"
                    "  file: label.opl (1234 bytes)\n"
                    "\u2022 Send [+]\n"
                    "  bytes:" + [] {
                        // The 32 bytes that are shown, before the tool replaces the 33rd with the
                        // ellipsis and the total.
                        std::string b;
                        for (int i = 0; i < 32; ++i)
                            b += " AA";
                        return b;
                    }() + " \u2026 33 bytes\n"
                    "\u2022 Conf on_error=continue\n"
                    "12 commands\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "versions.bin")); // checking runs nothing

    // A line in error is named by its number in the file, the blank line
    // counted; so is a "set" that run would refuse only when it got there.
    const struct {
        // Script text written to bad.dsl for this case.
        const char* script;
        // Expected tail of the message after "tm7xx: " and the file path, starting with the space
        // before "line".
        const char* says;
    } bad[] = {
        {"msg one\n\nmsg two\nsend 1B\n", " line 4: not a command: send 1B\n"},
        {"msg one\n\n\nloop 2\n  set foo=1\nloop end\n",
         " line 5: set foo=1: Unrecognized option: foo\n"},
        {"\n\nloop 2\nmsg x\n", " line 3: loop begin not terminated with loop end\n"},
        {"\nloop end\n", " line 2: loop end without loop begin\n"},
    };
    // Every case overwrites the same bad.dsl, so each message must name that one path.
    for (const auto& c : bad) {
        WriteText(dir / "bad.dsl", c.script);
        auto [code, why] = RunTool({"script", "check", FileArgument(dir / "bad.dsl")});
        // A script that fails to parse exits with 1; usage errors exit with 2 instead.
        EXPECT_EQ(code, 1) << c.script;
        EXPECT_EQ(why, "tm7xx: " + FileArgument(dir / "bad.dsl") + c.says);
    }
    // A file that cannot be read is an error of the same kind as a parse error, exit code 1.
    auto [missing, gone] = RunTool({"script", "check", FileArgument(dir / "none.dsl")});
    EXPECT_EQ(missing, 1);
    EXPECT_TRUE(Has(gone, "Cant read file: ")) << gone;
}

TEST(ScriptCommandTest, RunTalksToTheSimulatorFromAnyFolder) {
    sim::PrinterSimulator sim;
    // Port 0 lets the server take any free port; Endpoint() gives the address it actually bound.
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::TempDir dir;
    // Each of the two iterations sends 1B56 and appends a 34-byte reply to versions.bin.
    WriteText(dir / "talk.dsl", "msg Status\n"
                                "send_raw 1B4101\n"
                                "recv 32\n"
                                "loop 2, 20\n"
                                "send_raw 1B56\n"
                                "recv_file 34, +versions.bin\n"
                                "loop end\n");
    // A separate process started elsewhere: the reply file lands beside the script.
    test::ChildResult r =
        test::RunChild(TM7XX_CLI_PATH,
                       {"script", "run", FileArgument(dir / "talk.dsl"), "--tcp", tcp->Endpoint()});
    // The child's output is printed on failure so the rows it did produce are visible.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::erase(r.output, '\r'); // the Windows console's line ends
    // Received bytes are shown as dump rows starting at offset 0000; only the first bytes of each
    // row are checked.
    for (const char* part :
         {"\u2022 Status\n", "\u2022 Send []\n  sent: 1B 41 01\n",
          "\u2022 Recv 32 bytes\n  0000  1B 53 20 00 ",
          "\u250F Loop count=2, delay=20\n  iteration 1 of 2\n", "  iteration 2 of 2\n",
          "  \u2022 Recv 34 bytes\n    0000  54 4D 37 58 58 2D 53 49 4D ", "\u2517 Loop end\n",
          "script done: 6 commands run\n"})
        EXPECT_TRUE(Has(r.output, part)) << part << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "appended to " + FileArgument(dir / "versions.bin"))) << r.output;
    // The file is new, and "+" appends on each iteration, so it must hold the version reply twice.
    Bytes versions = sim.VersionReply();
    versions.insert(versions.end(), versions.begin(), versions.end());
    EXPECT_EQ(ReadAll(dir / "versions.bin"), versions);
    // One status request from the first send and one version request per iteration.
    EXPECT_EQ(sim.stats().statusRequests, 1u);
    EXPECT_EQ(sim.stats().versionRequests, 2u);
}

TEST(ScriptCommandTest, RunStopsAtTheFailingCommandOrMovesNoBytes) {
    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    test::TempDir dir;
    // A status reply is 32 bytes: asking for 40 runs out of time.
    WriteText(dir / "long.dsl", "send_raw 1B4101\nrecv 40\nsend_raw 1B56\n");
    const std::string file = FileArgument(dir / "long.dsl");
    auto [code, text] =
        RunTool({"script", "run", file, "--tcp", tcp->Endpoint(), "--read-timeout", "300"});
    EXPECT_EQ(code, 1) << text;
    // The failure is printed under its command, and a summary naming the script line and the
    // command follows.
    EXPECT_TRUE(Has(text, "  failed: Read timeout. Read 32 of 40 bytes\n")) << text;
    EXPECT_TRUE(Has(text, "tm7xx: script stopped at line 2 (Recv 40 bytes): Read timeout. "
                          "Read 32 of 40 bytes\n"))
        << text;
    // The run stops at the failing recv, so the third line never sends its version request.
    EXPECT_EQ(sim.stats().versionRequests, 0u);

    // With --on-error continue the rest of the script runs, yet the exit code stays 1 because one
    // command failed.
    auto [goOn, onText] = RunTool({"script", "run", file, "--tcp", tcp->Endpoint(),
                                   "--read-timeout", "300", "--on-error", "continue"});
    EXPECT_EQ(goOn, 1) << onText;
    EXPECT_TRUE(Has(onText, "tm7xx: script finished with 1 failed commands; the first at line 2"))
        << onText;
    // The version was asked for after the failure (its reply is never read).
    for (int i = 0; i < 200 && sim.stats().versionRequests == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.stats().versionRequests, 1u);

    // A dry run must not change the simulator's received-byte count.
    const uint64_t before = sim.stats().bytesReceived;
    auto [dry, dryText] = RunTool({"script", "run", file, "--tcp", tcp->Endpoint(), "--dry-run"});
    // A dry run exits with 0 even with the recv of 40 bytes, since nothing is read and nothing can
    // time out.
    EXPECT_EQ(dry, 0) << dryText;
    EXPECT_TRUE(Has(dryText, "\u2022 Recv 40 bytes\n  dry run, nothing received\n")) << dryText;
    EXPECT_TRUE(Has(dryText, "  dry run, not sent: 1B 41 01\n")) << dryText;
    EXPECT_EQ(sim.stats().bytesReceived, before);
}

TEST(ScriptCommandTest, UsageErrorsExitWithTwo) {
    test::TempDir dir;
    WriteText(dir / "s.dsl", "msg hi\n");
    const std::string file = FileArgument(dir / "s.dsl");
    // Missing or unknown subcommand, missing or extra file, no connection, two connections, and
    // bad option values or names; each must be refused with 2 before any connection is attempted,
    // since nothing listens at 127.0.0.1.
    const std::vector<std::vector<std::string>> cases{
        {"script"},
        {"script", "frob"},
        {"script", "check"},
        {"script", "check", file, file},
        {"script", "run", file},
        {"script", "run", file, "--tcp", "127.0.0.1", "--usb", "/dev/null"},
        {"script", "run", file, "--tcp", "127.0.0.1", "--on-error", "maybe"},
        {"script", "run", file, "--tcp", "127.0.0.1", "--read-timeout", "99"},
        {"script", "run", file, "--tcp", "127.0.0.1", "--write-timeout", "soon"},
        {"script", "run", file, "--tcp", "127.0.0.1", "--frob"},
    };
    for (const auto& words : cases) {
        auto [code, text] = RunTool(words);
        // The word count tells apart the cases in a failure message.
        EXPECT_EQ(code, 2) << words.size() << " words: " << text;
    }
    // --help succeeds and lists the script commands with their arguments.
    auto [help, text] = RunTool({"script", "--help"});
    EXPECT_EQ(help, 0);
    EXPECT_TRUE(Has(text, "  recv_file bcount, file [, timeout]    Receive bcount bytes and save "
                          "to file. Add + before filename to append\n"))
        << text;
}

TEST(ScriptCommandTest, ConvertAndSendTakeBitmaps) {
    test::TempDir dir;
    const Bytes bitmap = test::MakeBitmap(12, 2, 1, {{0xF0, 0x30}, {0x0F, 0xC0}});
    test::WriteFileBytes(dir / "dots.bmp", bitmap);
    // The expected job is built by the library directly, and both convert and send must produce
    // exactly these bytes.
    const Bytes job = ReadBitmap(bitmap.data(), bitmap.size());
    auto [code, text] =
        RunTool({"convert", FileArgument(dir / "dots.bmp"), "-o", FileArgument(dir / "dots.opl"),
                 "--png", FileArgument(dir / "dots.png")});
    EXPECT_EQ(code, 0) << text;
    // convert reports which kind of file it recognised.
    EXPECT_TRUE(Has(text, "  * Dispatching bitmap file")) << text;
    EXPECT_EQ(ReadAll(dir / "dots.opl"), job);
    const Bytes png = ReadAll(dir / "dots.png");
    // A PNG has its 8-byte signature, then the IHDR length and type, then the width as 4
    // big-endian bytes at offsets 16..19, so byte 19 is the width's low byte.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[19], 16); // the raster's width

    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    // send runs as a separate program against the in-process simulator.
    const test::ChildResult r = test::RunChild(
        TM7XX_CLI_PATH, {"send", FileArgument(dir / "dots.bmp"), "--tcp", tcp->Endpoint()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The child may exit before the simulator has finished recording the job; poll for up to 500 ×
    // 10 ms.
    for (int i = 0; i < 500 && sim.stats().jobs == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sim.jobs().size(), 1u);
    EXPECT_EQ(sim.jobs()[0].raw, job);

    // A script is recognised by convert, but it is no job.
    WriteText(dir / "s.dsl", "msg hi\n");
    auto [script, why] =
        RunTool({"convert", FileArgument(dir / "s.dsl"), "-o", FileArgument(dir / "s.opl")});
    // A script is recognised as a script, but convert refuses it with exit code 1.
    EXPECT_EQ(script, 1);
    EXPECT_TRUE(Has(why, "a script is no printer job")) << why;
}

TEST(ScriptCommandTest, SendSucceedsOnlyWhenBytesWereWritten) {
    test::TempDir dir;
    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    WriteText(dir / "s.dsl", "msg hi\n");
    // A bitmap with a height of zero has no pixels, so send must fail without writing to the
    // printer.
    test::WriteFileBytes(dir / "empty.bmp", test::MakeBitmap(20, 0, 1, {}));
    const struct {
        const char* file;
        std::vector<std::string> says;
    } cases[] = {
        {"s.dsl", {"send does not run scripts", "tm7xx script run FILE"}},
        {"empty.bmp", {"the bitmap has no pixels", "nothing was written to the printer"}},
    };
    // Each file is refused with exit code 1, and the message gives both the reason and what to do
    // instead.
    for (const auto& c : cases) {
        auto [code, text] = RunTool({"send", FileArgument(dir / c.file), "--tcp", tcp->Endpoint()});
        EXPECT_EQ(code, 1) << text;
        for (const std::string& part : c.says)
            EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    }
    // -v says why each kind refused the file; without it the rows stay the utility's.
    WriteText(dir / "notes.txt", "just words\n");
    // send needs a connection and convert an output file; otherwise both take the same words.
    for (const char* command : {"send", "convert"}) {
        std::vector<std::string> words{command, FileArgument(dir / "notes.txt"), "-v"};
        if (std::string(command) == "send")
            words.insert(words.end(), {"--tcp", tcp->Endpoint()});
        else
            words.insert(words.end(), {"-o", FileArgument(dir / "notes.opl")});
        auto [code, text] = RunTool(words);
        EXPECT_EQ(code, 1) << text;
        // With -v, every kind of file that was tried lists the reason it refused the text file.
        for (const char* part : {"    - not a command stream: ", "    - not a ZPL label: ",
                                 "    - not a bitmap: ", "    - not a script: Unsupported command on line 1"})
            EXPECT_TRUE(Has(text, part)) << command << ": " << part << "\n" << text;
        // The same command without -v must print none of those reason rows.
        words.erase(std::find(words.begin(), words.end(), "-v"));
        auto [quiet, rows] = RunTool(words);
        EXPECT_FALSE(Has(rows, "    - not")) << rows;
    }
}
