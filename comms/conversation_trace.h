// The conversation trace: every chunk of bytes that goes to a printer or comes
// from it, written to a text file as the conversation goes, with what the chunk
// is (docs/trace-format.md). Not to be confused with common/trace.h, the debug
// print of the stream reader and the label engine.
//
// A trace is recorded by a decorator over any transport (TracedPrinterComms);
// OpenPrinterComms puts one around every transport it opens while a process
// trace is set (SetProcessConversationTrace). The reading side (ParseTrace)
// turns a trace file back into conversations, for the simulator's replay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "comms/printer_comms.h"

namespace orva::common {

inline constexpr uint64_t kTraceRotateBytes = 64ull << 20;
inline constexpr const char* kTraceMagic = "#TM7XX-TRACE 1";

struct ConversationTraceOptions {
    std::filesystem::path path;
    bool full = false; // job rasters and firmware images in full, not summarised
    uint64_t rotateBytes = kTraceRotateBytes;
    std::string program = "tm7xx"; // named on the session line
};

// One trace file, shared by every conversation of the process (threads too).
// Each event is written and flushed at once, complete lines only, so a crash
// leaves the trace up to the crash. A file that would grow past rotateBytes is
// renamed to PATH.1 (replacing the one before) and a new one begun.
class ConversationTrace {
  public:
    // Appends to the file (creating it); throws Exception when it cannot be
    // opened. Writes the session line.
    explicit ConversationTrace(ConversationTraceOptions options);
    ~ConversationTrace();
    ConversationTrace(const ConversationTrace&) = delete;
    ConversationTrace& operator=(const ConversationTrace&) = delete;

    const ConversationTraceOptions& options() const { return options_; }
    // The number of the next conversation (1, 2, ... within this session).
    uint32_t NextConversation();
    // Microseconds since the session began.
    uint64_t Now() const;
    // Writes one event: its lines, each ending in '\n'. Failures to write are
    // swallowed: a full disk must not end a printer conversation.
    void Write(const std::string& lines);

  private:
    void OpenFile();
    void Rotate();

    ConversationTraceOptions options_;
    std::mutex mutex_;
    std::ofstream file_;
    uint64_t size_ = 0;
    uint32_t conversations_ = 0;
    uint64_t startTicks_ = 0;
};

// What a transport is called on the trace's open line.
enum class TraceTransport { Tcp, Usb };

// A transport that writes each chunk to the trace before it hands it on (or
// after it came, for reads). Model and address are the inner transport's.
class TracedPrinterComms final : public IPrinterComms {
  public:
    TracedPrinterComms(std::unique_ptr<IPrinterComms> inner,
                       std::shared_ptr<ConversationTrace> trace, TraceTransport transport,
                       std::string endpoint);
    ~TracedPrinterComms() override;

    unsigned ReadBlockSize() const override { return inner_->ReadBlockSize(); }
    void Open() override;
    void Close() override;
    uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) override;
    uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) override;

    IPrinterComms& inner() { return *inner_; }

  private:
    struct Annotator;
    void Event(const std::string& what);
    void Failure(const char* operation, const std::exception& e);

    std::unique_ptr<IPrinterComms> inner_;
    std::shared_ptr<ConversationTrace> trace_;
    TraceTransport transport_;
    std::string endpoint_;
    uint32_t number_;
    bool opened_ = false;
    std::unique_ptr<Annotator> annotator_;
};

// The trace that OpenPrinterComms records into; null (the default): none.
void SetProcessConversationTrace(std::shared_ptr<ConversationTrace> trace);
std::shared_ptr<ConversationTrace> ProcessConversationTrace();

// --- The annotation, usable on its own (the format's tests drive it) ---

// How a chunk is shown: runs of its bytes, each in hex or left out.
struct TracePiece {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool shown = true;
};

struct TraceChunkNote {
    std::string text; // what the chunk is, one line
    std::vector<TracePiece> pieces;
};

// Follows one conversation's two byte streams and says what each chunk is.
// Requests set up what the replies will be, so a reply split over several
// reads is decoded once its last byte has come.
class ConversationAnnotator {
  public:
    ConversationAnnotator(int model, bool full);
    ~ConversationAnnotator();
    ConversationAnnotator(ConversationAnnotator&&) noexcept;
    ConversationAnnotator& operator=(ConversationAnnotator&&) noexcept;

    TraceChunkNote Written(const uint8_t* data, uint64_t length);
    TraceChunkNote Read(const uint8_t* data, uint64_t length);
    // The channel was opened again or closed: requests in flight are over.
    void Reset();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process id on the session line (platform files).
uint32_t TraceProcessId();

// The FNV-1a 64-bit hash a left-out run carries.
uint64_t TraceHash(const uint8_t* data, uint64_t length, uint64_t seed = 0xCBF29CE484222325ull);

// --- Reading a trace back ---

// A run of request bytes: shown (bytes) or left out (count and hash).
struct TraceSegment {
    Bytes bytes;
    uint64_t hiddenCount = 0;
    uint64_t hiddenHash = 0;
    bool hidden() const { return hiddenCount != 0; }
    uint64_t size() const { return hidden() ? hiddenCount : bytes.size(); }
};

struct TraceEvent {
    enum class Kind { Open, Reopen, Close, Write, Read, Failure };
    Kind kind = Kind::Open;
    uint64_t timeUs = 0;
    std::string text;                   // annotation, failure message, or the open line's rest
    std::vector<TraceSegment> segments; // Write and Read: the chunk's bytes
    uint64_t length = 0;                // Write and Read: the chunk's length
    int line = 0;                       // where it stands in the file (from 1)
};

struct TraceConversation {
    uint32_t session = 0; // from 1, in file order
    uint32_t number = 0;  // as the trace numbers it
    std::string transport, endpoint;
    int model = 0;
    std::vector<TraceEvent> events;
};

struct ParsedTrace {
    std::vector<TraceConversation> conversations; // in the order they were opened
};

// Throws Exception naming the line of the first line it cannot read.
ParsedTrace ParseTrace(const std::string& text);
// The trace file at path (its first line is kTraceMagic).
ParsedTrace ReadTraceFile(const std::filesystem::path& path);

} // namespace orva::common
