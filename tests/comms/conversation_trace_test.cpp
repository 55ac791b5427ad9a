// The conversation trace: what the decorator writes, how chunks are annotated
// when requests and replies arrive in pieces, and the reader that takes a trace
// file back apart (the replay's input), rotation included.
#include <gtest/gtest.h>

#include <fstream>

#include "comms/conversation_trace.h"
#include "comms/printer_endpoint.h"
#include "comms/printer_status.h"
#include "comms/trace_setting.h"
#include "opl/opl.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The bytes of a chunk as the trace holds them; left-out runs are checked
// against the original by their hash and filled in from it.
Bytes Reassemble(const TraceEvent& e, const uint8_t* original, int& hidden) {
    Bytes out;
    for (const TraceSegment& s : e.segments) {
        if (s.hidden()) {
            ++hidden;
            EXPECT_EQ(s.hiddenHash, TraceHash(original + out.size(), s.hiddenCount));
            out.insert(out.end(), original + out.size(), original + out.size() + s.hiddenCount);
        } else {
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
    }
    return out;
}

// A one-label job: s, n, a 16x3 one-bit raster, E, Q.
Bytes SmallJob() {
    return BuildOneLabelJob({{0xFF, 0x00}, {0x81, 0x81}, {0x00, 0xFF}});
}
} // namespace

// A status reply that comes in two reads is named as such and decoded once
// whole; a job written in 5-byte pieces (its headers split across chunks) is
// read back byte for byte, with only the raster's data left out in summary
// mode and nothing in full mode.
TEST(ConversationTraceTest, ChunksSplitAnywhereAreAnnotatedAndReadBack) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "summary");
        test::TempDir dir;
        const auto path = dir / "t.trace";
        test::FakeClock clock;
        {
            auto trace = std::make_shared<ConversationTrace>(ConversationTraceOptions{path, full});
            auto scripted = std::make_unique<test::ScriptedComms>(1, 0, clock);
            test::ScriptedComms& inner = *scripted;
            const Bytes reply = sim::PrinterSimulator().StatusReply(4);
            inner.QueueRead(Bytes(reply.begin(), reply.begin() + 10));
            inner.QueueRead(Bytes(reply.begin() + 10, reply.end()));
            TracedPrinterComms traced(std::move(scripted), trace, TraceTransport::Usb,
                                      "/dev/usb/lp 0");
            traced.Open();
            EXPECT_EQ(QueryStatus(traced).status(), 4);
            inner.maxWrite = 5;
            const Bytes job = SmallJob();
            traced.WriteAll(job.data(), job.size(), 1000);
            traced.Close();
            EXPECT_EQ(inner.written.size(), 3 + job.size());
        }
        const std::string text = FileText(path);
        ASSERT_EQ(text.rfind(kTraceMagic, 0), 0u) << text;
        const ParsedTrace parsed = ParseTrace(text);
        ASSERT_EQ(parsed.conversations.size(), 1u) << text;
        const TraceConversation& c = parsed.conversations[0];
        EXPECT_EQ(c.transport, "usb");
        EXPECT_EQ(c.endpoint, "/dev/usb/lp 0"); // a space in a path survives its field
        EXPECT_EQ(c.model, 1);

        std::vector<const TraceEvent*> reads, writes;
        for (const TraceEvent& e : c.events) {
            if (e.kind == TraceEvent::Kind::Read)
                reads.push_back(&e);
            if (e.kind == TraceEvent::Kind::Write)
                writes.push_back(&e);
        }
        ASSERT_EQ(reads.size(), 2u) << text;
        EXPECT_EQ(reads[0]->text, "status block, bytes 0..9 of 32 (continued)");
        EXPECT_EQ(reads[1]->text,
                  "status block, bytes 10..31 of 32: layout=tagged status=4 head=0 bay=1 "
                  "sku=SIM-TM750 error=0x00000000");
        EXPECT_EQ(writes.front()->text, "status request");

        // The job's chunks put together again.
        const Bytes job = SmallJob();
        Bytes again;
        int hidden = 0;
        std::string notes;
        for (size_t i = 1; i < writes.size(); ++i) {
            const Bytes piece = Reassemble(*writes[i], job.data() + again.size(), hidden);
            again.insert(again.end(), piece.begin(), piece.end());
            notes += writes[i]->text + "\n";
        }
        EXPECT_EQ(again, job);
        EXPECT_EQ(hidden, full ? 0 : 2) << text; // the raster's 6 bytes lie in two chunks
        EXPECT_NE(notes.find("ESC D raster 16x3 at 1 bpp (18 bytes)"), std::string::npos) << notes;
        EXPECT_NE(notes.find("ESC Q (2) end of job"), std::string::npos) << notes;
        EXPECT_NE(notes.find("the start of a command, continued in the next chunk"),
                  std::string::npos)
            << notes;
        EXPECT_EQ(notes.find("no command"), std::string::npos) << notes;
        EXPECT_EQ(c.events.back().kind, TraceEvent::Kind::Close);
    }
}

// Bytes that follow no request, and a lock release outside a job against an
// ESC Q inside one.
TEST(ConversationTraceTest, AnnotatesWhatTheConversationMeans) {
    ConversationAnnotator a(4, false);
    EXPECT_EQ(a.Read(reinterpret_cast<const uint8_t*>("xy"), 2).text,
              "2 bytes no request asked for");
    const uint8_t status[] = {0x1B, 0x41, 0x01};
    EXPECT_EQ(a.Written(status, 3).text, "status request");
    sim::SimOptions dual;
    dual.model = 4;
    const Bytes reply = sim::PrinterSimulator(dual).StatusReply(0);
    ASSERT_EQ(reply.size(), 70u);
    Bytes more = reply;
    more.push_back(0x55);
    EXPECT_EQ(a.Read(more.data(), more.size()).text,
              "status block: layout=tagged status=0 head=0 bay=1 sku=SIM-TM750 error=0x00000000, 1 "
              "bytes no "
              "request asked for");
    const uint8_t release[] = {0x1B, 0x51};
    EXPECT_EQ(a.Written(release, 2).text, "lock release");
    const uint8_t header[] = {0x1B, 0x52, 0x00, 0x01, 0x00, 0xF1};
    EXPECT_EQ(a.Written(header, 6).text, "firmware header (LL 0)");
    const Bytes image(200, 0x1B); // escape bytes in an image are no commands
    EXPECT_EQ(a.Written(image.data(), 128).text, "firmware first block, image bytes 0..127");
    const uint8_t refused[] = {0x1B, 0x72, 0x05};
    EXPECT_EQ(a.Read(refused, 3).text, "firmware first block acknowledgement: result=5 (refused)");
    // The printer ended the transfer: what follows is read as commands again.
    EXPECT_EQ(a.Written(release, 2).text, "lock release");
}

// A trace past its size limit moves to PATH.1 (one previous file only) and a
// new file begins with the header; every file stays readable, and a last line
// cut short by a crash is left out rather than refused.
TEST(ConversationTraceTest, RotatesAndReadsWhatACrashLeft) {
    test::TempDir dir;
    const auto path = dir / "r.trace";
    test::FakeClock clock;
    {
        ConversationTraceOptions options{path, false, 4096};
        auto trace = std::make_shared<ConversationTrace>(options);
        for (int i = 0; i < 40; ++i) {
            auto scripted = std::make_unique<test::ScriptedComms>(1, 0, clock);
            scripted->QueueRead(sim::PrinterSimulator().StatusReply(0));
            TracedPrinterComms traced(std::move(scripted), trace, TraceTransport::Tcp,
                                      "127.0.0.1:9100");
            traced.Open();
            QueryStatus(traced);
            traced.Close();
        }
    }
    auto previous = path;
    previous += ".1";
    auto older = path;
    older += ".2";
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_FALSE(std::filesystem::exists(older));
    EXPECT_LE(std::filesystem::file_size(path), 4096u);
    EXPECT_LE(std::filesystem::file_size(previous), 4096u);
    for (const auto& p : {path, previous}) {
        const ParsedTrace t = ReadTraceFile(p);
        ASSERT_FALSE(t.conversations.empty());
        for (const TraceConversation& c : t.conversations) {
            for (const TraceEvent& e : c.events) {
                if (e.kind == TraceEvent::Kind::Read) {
                    EXPECT_EQ(e.length, 32u);
                }
            }
        }
    }
    // The newest file ends with the last conversation, c40, closed.
    const ParsedTrace last = ReadTraceFile(path);
    EXPECT_EQ(last.conversations.back().number, 40u);
    EXPECT_EQ(last.conversations.back().events.back().kind, TraceEvent::Kind::Close);

    // A crash in the middle of a line: the line is not there.
    std::string text = FileText(path);
    text.resize(text.size() - 3);
    const ParsedTrace cut = ParseTrace(text);
    EXPECT_NE(cut.conversations.back().events.back().kind, TraceEvent::Kind::Close);

    // A file that is no trace is not appended to.
    test::WriteFileBytes(dir / "label.zpl", {'^', 'X', 'A'});
    EXPECT_THROW(ConversationTrace(ConversationTraceOptions{dir / "label.zpl"}), Exception);
    EXPECT_EQ(FileText(dir / "label.zpl"), "^XA");

    // A chunk whose data lines do not add up is refused with its line.
    const std::string wrong =
        std::string(kTraceMagic) +
        "\nS 2026-01-01T00:00:00.000000Z program=x pid=1 mode=summary\n"
        "10 c1 open tcp h:1 model=1\n20 c1 > 4 status request\n  | 1b 41 01  |.A.|\n";
    try {
        ParseTrace(wrong);
        FAIL() << "read a chunk of the wrong length";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Trace line 4: the chunk says 4 bytes, its data lines hold 3"),
                  std::string::npos)
            << e.what();
    }
}

// The Windows program's switch: on, every transport that OpenPrinterComms
// opens records into the program's trace file.
TEST(ConversationTraceTest, TheProgramsSettingTracesEveryTransportItOpens) {
    test::TempDir dir;
    test::RecordingLogger log;
    UtilitySettings settings;
    settings.TraceConversations = false;
    sim::PrinterSimulator printer;
    auto server = sim::StartTcpServer(printer, "127.0.0.1", 0);
    const std::string ep = server->Endpoint();
    PrinterEndpoint endpoint;
    endpoint.model = 1;
    endpoint.address = L"127.0.0.1";
    endpoint.tcpPort = static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1)));

    EXPECT_EQ(StartTraceFromSetting(settings, dir.path(), log), nullptr);
    EXPECT_TRUE(log.rows().empty());
    settings.TraceConversations = true;
    {
        const auto trace = StartTraceFromSetting(settings, dir.path(), log);
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(ProcessConversationTrace(), trace);
        auto comms = OpenPrinterComms(endpoint);
        EXPECT_EQ(QueryStatus(*comms).status(), 0);
        comms->Close();
        SetProcessConversationTrace(nullptr);
    }
    const std::string text = FileText(ConversationTraceFile(dir.path()));
    EXPECT_NE(text.find(" program=TM7xxGUtil "), std::string::npos) << text;
    EXPECT_NE(text.find(" c1 open tcp " + ep + " model=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" c1 > 3 status request\n"), std::string::npos) << text;
    ASSERT_EQ(log.rows().size(), 1u);
    EXPECT_NE(log.rows()[0].text.find(L"conversations.trace"), std::wstring::npos);

    // A folder that cannot hold the trace: a warning, and no trace.
    test::WriteFileBytes(dir / "file", {1});
    EXPECT_EQ(StartTraceFromSetting(settings, dir / "file", log), nullptr);
    EXPECT_EQ(ProcessConversationTrace(), nullptr);
    ASSERT_EQ(log.rows().size(), 2u);
    EXPECT_EQ(log.rows()[1].level, LogLevel::Warning);
}
