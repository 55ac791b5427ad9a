/*
 * Records what a program and a printer say to each other in an append-only text trace, and reads
 * such traces back. TracedPrinterComms wraps an IPrinterComms: each open, close, failure and data
 * chunk becomes a line stamped with microseconds since the trace began and the conversation
 * number. Each chunk is first annotated by a ConversationAnnotator, which follows the request
 * stream and queues the replies that requests ask for. ConversationTrace serialises writes under
 * one mutex and rotates the file past a size limit; ParseTrace rebuilds sessions, conversations,
 * events and byte segments from the text.
 */
#include "comms/conversation_trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/text.h"
#include "comms/printer_protocol.h"
#include "comms/printer_status.h"
#include "opl/opl.h"

namespace orva::common {

namespace {
constexpr uint8_t kEsc = 0x1B;
// The first 128 image bytes after a firmware header get their own acknowledgement (HeaderAck), and
// the rest one final acknowledgement.
constexpr uint64_t kFirmwareFirstBlockSize = 128;
// 16 bytes give 47 hex characters with their separators, the width HexLines pads to.
constexpr size_t kBytesPerLine = 16;

// Steady clock: trace times only ever go up, even when the wall clock is changed.
uint64_t SteadyMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Whole seconds go through gmtime; the microsecond remainder is printed with six digits.
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1000000);
}

// One line of free text: no line breaks, no control bytes.
std::string OneLine(std::string_view text) {
    std::string out;
    // Bytes 0x80 and above pass unchanged; a line feed becomes the four characters \x0A.
    for (unsigned char c : text)
        out += c < 0x20 || c == 0x7F ? fmt::format("\\x{:02X}", c)
                                     : std::string(1, static_cast<char>(c));
    return out;
}

// An endpoint is one field: spaces and control bytes are %-escaped.
std::string EndpointField(std::string_view text) {
    std::string out;
    for (unsigned char c : text)
        out += c <= 0x20 || c == '%' || c == 0x7F ? fmt::format("%{:02X}", c)
                                                  : std::string(1, static_cast<char>(c));
    return out.empty() ? "-" : out;
}

// Reverses EndpointField: %20 gives a space, a '%' not followed by two hex digits stays as it is,
// and "-" gives an empty text.
std::string UnescapeField(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hex = [&](size_t k) {
            const char c = text[k];
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(i + 1) >= 0 && hex(i + 2) >= 0) {
            out.push_back(static_cast<char>(hex(i + 1) * 16 + hex(i + 2)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out == "-" ? std::string() : out;
}

void HexLines(std::string& out, const uint8_t* data, uint64_t length) {
    for (uint64_t at = 0; at < length; at += kBytesPerLine) {
        const uint64_t n = std::min<uint64_t>(kBytesPerLine, length - at);
        std::string hex, ascii;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t b = data[at + i];
            hex += fmt::format("{}{:02x}", i == 0 ? "" : " ", b);
            ascii.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
        }
        // Each line starts with "  | ", the prefix ParseTrace reads as shown bytes, then the hex
        // padded to 47 characters and the printable ASCII, with other bytes as '.'.
        out += fmt::format("  | {:<47}  |{}|\n", hex, ascii);
    }
}

} // namespace

// FNV-1a: each byte is XORed in, then the hash is multiplied by the 64-bit FNV prime; an empty run
// returns the seed.
uint64_t TraceHash(const uint8_t* data, uint64_t length, uint64_t seed) {
    uint64_t h = seed;
    for (uint64_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// ---------------------------------------------------------------------------
// The annotation

namespace {
enum class ReplyKind { Status, Version, NetworkConfig, HeaderAck, FinalAck };

// A reply that a request asked for: its kind, its full length and the bytes collected so far,
// since a reply may span several reads.
struct Expected {
    ReplyKind kind;
    uint64_t length;
    Bytes got;
};

const char* ReplyName(ReplyKind kind) {
    switch (kind) {
    case ReplyKind::Status:
        return "status block";
    case ReplyKind::Version:
        return "version reply";
    case ReplyKind::NetworkConfig:
        return "network configuration";
    case ReplyKind::HeaderAck:
        return "firmware first block acknowledgement";
    default:
        return "firmware final acknowledgement";
    }
}

const char* ModeText(FirmwareMode mode) {
    return mode == FirmwareMode::Application  ? "FWAP"
           : mode == FirmwareMode::Bootloader ? "FWBL"
                                              : "unknown";
}

std::string NetworkConfigText(const uint8_t* block) {
    const NetworkConfig c = NetworkConfig::Decode(block);
    const auto method = [](bool on, bool dhcp) { return !on ? "off" : dhcp ? "dhcp" : "manual"; };
    return fmt::format("flags=0x{:02X} lan={} link={} ipv4={} {}/{} gw {} ipv6={} {}/{} gw {}",
                       c.Flags(), c.lanEnabled ? "on" : "off", c.wired ? "wired" : "wireless",
                       method(c.ipv4On(), c.ipv4Dhcp), Ipv4Text(c.ipv4Address),
                       Ipv4Text(c.ipv4Mask), Ipv4Text(c.ipv4Gateway),
                       method(c.ipv6On(), c.ipv6Dhcp), Ipv6Text(c.ipv6Address),
                       Ipv6Text(c.ipv6Mask), Ipv6Text(c.ipv6Gateway));
}

// Called once got holds exactly the expected length. The network configuration is decoded from
// offset 6 of the reply; an acknowledgement is ESC 'r' followed by a result byte, 0 meaning taken.
std::string DecodeReply(ReplyKind kind, const Bytes& r) {
    switch (kind) {
    case ReplyKind::Status: {
        const StatusBlock b = StatusBlock::FromReply(r.data(), static_cast<uint32_t>(r.size()));
        return fmt::format("layout={} status={} head={} bay={} sku={} error=0x{:08X}",
                           b.IsTagged() ? "tagged" : "plain", b.status(), b.printHead(), b.bay(),
                           OneLine(b.sku()), b.error());
    }
    case ReplyKind::Version: {
        const FirmwareVersion v = DecodeFirmwareVersion(r.data());
        std::string text;
        // Each wide character is cut to its low byte for the narrow note.
        for (wchar_t c : v.text)
            text.push_back(static_cast<char>(c));
        return fmt::format("version={}.{} ({}/{}) text={} mode={}", v.a, v.b, v.c, v.d,
                           OneLine(text), ModeText(v.mode));
    }
    case ReplyKind::NetworkConfig:
        return NetworkConfigText(r.data() + 6);
    default:
        if (r[0] != kEsc || r[1] != 0x72)
            return fmt::format("not an acknowledgement ({:02x} {:02x})", r[0], r[1]);
        return fmt::format("result={}{}", r[2], r[2] == 0 ? " (taken)" : " (refused)");
    }
}

// What the request stream is in the middle of.
enum class WriteMode { Commands, Firmware };
} // namespace

struct ConversationAnnotator::State {
    // model selects the status reply length; full decides whether data and firmware bytes are
    // shown or only hashed.
    int model = 1;
    bool full = false;
    // Request side.
    WriteMode mode = WriteMode::Commands;
    Bytes pending;         // the start of a command whose header has not all come
    uint64_t dataLeft = 0; // data bytes of a raster (D) or Z command still to come
    uint64_t dataTotal = 0;
    // 'D' or 'Z': the command the outstanding data belongs to, for the continuation note.
    char dataOf = 0;
    // Set by the first command that is no query; ESC Q ends the job.
    bool inJob = false;
    // Image bytes seen since the firmware header, measured against the 128-byte first block.
    uint64_t firmwareBytes = 0;
    // Keeps the final acknowledgement from being queued more than once per image.
    bool finalAckExpected = false;
    // Reply side.
    std::deque<Expected> expected;

    void Expect(ReplyKind kind, uint64_t length) {
        // A reply still incomplete when the next question goes out is not
        // coming any more (the caller gave up on it).
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const Expected& e) {
                                          return e.kind != ReplyKind::HeaderAck &&
                                                 e.kind != ReplyKind::FinalAck;
                                      }),
                       expected.end());
        expected.push_back({kind, length, {}});
    }

    // A command at the front of `p` (at most `n` bytes): its header length and
    // name, or 0 when more bytes are needed, or -1 when it is no command.
    int64_t Command(const uint8_t* p, uint64_t n, std::string& name) {
        // The first byte decides: anything but ESC is no command, and the caller then steps one
        // byte on.
        if (p[0] != kEsc)
            return -1;
        if (n < 2)
            return 0;
        const uint8_t c = p[1];
        if (c == 'W' || c == 'R') {
            if (n < 6)
                return 0;
            // These requests are recognised by their exact six bytes.
            if (c == 'W' && p[2] == 0x04 && p[3] == 0 && p[4] == 0 && p[5] == 0x70) {
                name = "network configuration read request";
                Expect(ReplyKind::NetworkConfig, kNetworkConfigReplyLength);
                return 6;
            }
            if (c == 'W' && p[2] == 0x41 && p[3] == 0x01 && p[4] == 0 && p[5] == 0x70) {
                // The write carries the configuration itself, so its header is only complete once
                // all kNetworkConfigSize bytes follow the six.
                if (n < 6 + kNetworkConfigSize)
                    return 0;
                name = "network configuration write: " + NetworkConfigText(p + 6);
                return 6 + kNetworkConfigSize;
            }
            if (c == 'R' && p[2] == 0x04 && p[3] == 0x03 && p[4] == 0 && p[5] == 0) {
                name = "bootloader switch";
                return 6;
            }
            // Any LL byte in p[2]: from here on the stream is image bytes, counted from 0, and
            // replies still queued for earlier requests are dropped.
            if (c == 'R' && p[3] == 0x01 && p[4] == 0 && p[5] == 0xF1) {
                name = fmt::format("firmware header (LL {})", p[2]);
                mode = WriteMode::Firmware;
                firmwareBytes = 0;
                finalAckExpected = false;
                expected.clear();
                return 6;
            }
            return -1;
        }
        // A letter that OplFixedLength gives no length for is no command.
        const uint32_t fixed = OplFixedLength(c);
        if (fixed == 0)
            return -1;
        if (n < fixed)
            return 0;
        if (c == 'A' && p[2] == 0x01) {
            name = "status request";
            Expect(ReplyKind::Status, StatusReplyLength(model));
            return fixed;
        }
        if (c == 'V') {
            name = "version request";
            Expect(ReplyKind::Version, kFirmwareVersionReplyLength);
            return fixed;
        }
        // ESC Q outside a job is a lock release; inside one it ends the job below.
        if (c == 'Q' && !inJob) {
            name = "lock release";
            return fixed;
        }
        if (!inJob) {
            inJob = true;
            name = "job: ";
        }
        if (c == 'D') {
            // Bytes per line round the line's bits up: 1 bpp and width 203 gives 203 bits, so 26
            // bytes; with height 100 that is 2600 data bytes, noted as 2612 with the 12 header
            // bytes.
            const uint32_t bits = static_cast<uint32_t>(p[2]) * ReadLe32(p + 8);
            const uint32_t perLine = bits / 8 + ((bits % 8) != 0 ? 1u : 0u);
            dataLeft = dataTotal = static_cast<uint32_t>(perLine * ReadLe32(p + 4));
            dataOf = 'D';
            name += fmt::format("ESC D raster {}x{} at {} bpp ({} bytes)", ReadLe32(p + 8),
                                ReadLe32(p + 4), p[2], 12 + dataTotal);
        } else if (c == 'Z') {
            // The data length is read little-endian from p+3, and the note adds 17 to it.
            dataLeft = dataTotal = ReadLe32(p + 3);
            dataOf = 'Z';
            name += fmt::format("ESC Z ({} bytes)", 17 + dataTotal);
        } else {
            name += fmt::format("ESC {} ({})", static_cast<char>(c), fixed);
        }
        if (c == 'Q') {
            inJob = false;
            name += " end of job";
        }
        return fixed;
    }
};

ConversationAnnotator::ConversationAnnotator(int model, bool full)
    : state_(std::make_unique<State>()) {
    state_->model = model;
    state_->full = full;
}
ConversationAnnotator::~ConversationAnnotator() = default;
ConversationAnnotator::ConversationAnnotator(ConversationAnnotator&&) noexcept = default;
ConversationAnnotator& ConversationAnnotator::operator=(ConversationAnnotator&&) noexcept = default;

// Puts the request side back at a command boundary and forgets every awaited reply, while model
// and full stay. Open and Close call it so that a new connection starts clean.
void ConversationAnnotator::Reset() {
    State& s = *state_;
    s.mode = WriteMode::Commands;
    s.pending.clear();
    s.dataLeft = 0;
    s.inJob = false;
    s.expected.clear();
}

namespace {
// Joins runs that touch and share visibility: (0,6,shown) then (6,1,shown) become (0,7,shown).
// Zero lengths are dropped.
void AddPiece(std::vector<TracePiece>& pieces, uint64_t offset, uint64_t length, bool shown) {
    if (length == 0)
        return;
    if (!pieces.empty() && pieces.back().shown == shown &&
        pieces.back().offset + pieces.back().length == offset)
        pieces.back().length += length;
    else
        pieces.push_back({offset, length, shown});
}

void AddNote(std::string& text, const std::string& note) {
    if (note.empty())
        return;
    if (!text.empty())
        text += ", ";
    text += note;
}
} // namespace

// Walks the chunk in three states, checked in this order at each step: firmware image, data owed
// by a raster or Z command, then command headers. Its pieces cover the chunk in order, shown as
// hex or, for data and firmware in summary mode, hashed.
TraceChunkNote ConversationAnnotator::Written(const uint8_t* data, uint64_t length) {
    State& s = *state_;
    TraceChunkNote note;
    uint64_t at = 0;
    uint64_t junk = 0;
    // Consecutive bytes that are no command are reported as one count, before the next note.
    const auto flushJunk = [&] {
        if (junk != 0)
            AddNote(note.text, fmt::format("{} bytes that are no command", junk));
        junk = 0;
    };
    while (at < length) {
        if (s.mode == WriteMode::Firmware) {
            const uint64_t n = length - at;
            // The part of the chunk still inside the first block: with 100 image bytes seen and 50
            // new, 28 finish the first block (HeaderAck queued) and 22 start the rest (FinalAck
            // queued once).
            const uint64_t first = s.firmwareBytes < kFirmwareFirstBlockSize
                                       ? std::min(n, kFirmwareFirstBlockSize - s.firmwareBytes)
                                       : 0;
            if (first != 0)
                AddNote(note.text, fmt::format("firmware first block, image bytes {}..{}",
                                               s.firmwareBytes, s.firmwareBytes + first - 1));
            if (s.firmwareBytes + first == kFirmwareFirstBlockSize && first != 0)
                s.expected.push_back({ReplyKind::HeaderAck, 3, {}});
            if (n > first) {
                AddNote(note.text, fmt::format("firmware block, image bytes {}..{}",
                                               s.firmwareBytes + first, s.firmwareBytes + n - 1));
                if (!s.finalAckExpected) {
                    s.finalAckExpected = true;
                    s.expected.push_back({ReplyKind::FinalAck, 3, {}});
                }
            }
            // The whole rest of the chunk is image; firmware mode only ends on a reply, in Read.
            AddPiece(note.pieces, at, n, s.full);
            s.firmwareBytes += n;
            at = length;
            break;
        }
        if (s.dataLeft != 0) {
            const uint64_t n = std::min(s.dataLeft, length - at);
            // The continuation note is added only when the data opens the chunk; data right after
            // its header is covered by the header's note.
            if (at == 0)
                AddNote(note.text,
                        fmt::format("ESC {} data continued, {} of {} bytes left after this",
                                    s.dataOf, s.dataLeft - n, s.dataTotal));
            AddPiece(note.pieces, at, n, s.full);
            s.dataLeft -= n;
            at += n;
            continue;
        }
        // The command's header, joined to what an earlier chunk left.
        Bytes window = s.pending;
        const uint64_t fresh = std::min<uint64_t>(length - at, 96);
        window.insert(window.end(), data + at, data + at + fresh);
        std::string name;
        const int64_t header = s.Command(window.data(), window.size(), name);
        // Too short to decide: the rest of the chunk is shown now and kept in pending for the next
        // chunk.
        if (header == 0) {
            flushJunk();
            AddNote(note.text, "the start of a command, continued in the next chunk");
            AddPiece(note.pieces, at, length - at, true);
            s.pending = window;
            at = length;
            break;
        }
        if (header < 0) {
            // The pending bytes were shown with their own chunk already.
            if (!s.pending.empty()) {
                // Drop the first pending byte and retry; these bytes are not counted as junk a
                // second time.
                s.pending.erase(s.pending.begin());
                continue;
            }
            ++junk;
            AddPiece(note.pieces, at, 1, true);
            ++at;
            continue;
        }
        flushJunk();
        // Only the header bytes not already in pending come from this chunk: 3 pending bytes and a
        // 6-byte header take 3.
        const uint64_t fromChunk = static_cast<uint64_t>(header) - s.pending.size();
        s.pending.clear();
        AddNote(note.text, name);
        AddPiece(note.pieces, at, fromChunk, true);
        at += fromChunk;
    }
    flushJunk();
    return note;
}

// Every byte read is shown; the bytes fill the awaited replies front to back, and each reply is
// decoded once its length is complete.
TraceChunkNote ConversationAnnotator::Read(const uint8_t* data, uint64_t length) {
    State& s = *state_;
    TraceChunkNote note;
    AddPiece(note.pieces, 0, length, true);
    uint64_t at = 0;
    while (at < length && !s.expected.empty()) {
        Expected& e = s.expected.front();
        const uint64_t before = e.got.size();
        // Takes no more than the front reply still lacks, so one read can finish one reply and
        // start the next.
        const uint64_t n = std::min(length - at, e.length - before);
        e.got.insert(e.got.end(), data + at, data + at + n);
        at += n;
        if (e.got.size() < e.length) {
            AddNote(note.text, fmt::format("{}, bytes {}..{} of {} (continued)", ReplyName(e.kind),
                                           before, before + n - 1, e.length));
            break;
        }
        const std::string decoded = DecodeReply(e.kind, e.got);
        AddNote(note.text, before == 0
                               ? fmt::format("{}: {}", ReplyName(e.kind), decoded)
                               : fmt::format("{}, bytes {}..{} of {}: {}", ReplyName(e.kind),
                                             before, e.length - 1, e.length, decoded));
        // A final acknowledgement, or a refused first-block acknowledgement, returns the request
        // side to commands; an accepted first-block acknowledgement keeps the firmware mode.
        if (e.kind == ReplyKind::FinalAck || (e.kind == ReplyKind::HeaderAck && e.got[2] != 0))
            s.mode = WriteMode::Commands;
        s.expected.pop_front();
    }
    // Bytes left over when no reply is awaited are counted, not decoded.
    if (at < length)
        AddNote(note.text, fmt::format("{} bytes no request asked for", length - at));
    return note;
}

// ---------------------------------------------------------------------------
// The file

ConversationTrace::ConversationTrace(ConversationTraceOptions options)
    : options_(std::move(options)) {
    // Times in the file count from here.
    startTicks_ = SteadyMicroseconds();
    // OpenFile may throw; the session line follows either the magic line or the earlier sessions.
    OpenFile();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string session =
        fmt::format("S {} program={} pid={} mode={}\n", UtcNow(), EndpointField(options_.program),
                    TraceProcessId(), options_.full ? "full" : "summary");
    file_ << session;
    file_.flush();
    size_ += session.size();
}

ConversationTrace::~ConversationTrace() = default;

void ConversationTrace::OpenFile() {
    std::error_code ec;
    const uint64_t existing = std::filesystem::exists(options_.path, ec)
                                  ? std::filesystem::file_size(options_.path, ec)
                                  : 0;
    // A non-empty file is only appended to when it begins with kTraceMagic; a new or empty file
    // gets the magic line first.
    if (existing != 0 && !ec) {
        // Appending is for traces only: a mistyped name must not add lines to
        // some other file.
        std::ifstream in(options_.path, std::ios::binary);
        std::string first(std::char_traits<char>::length(kTraceMagic), '\0');
        in.read(first.data(), static_cast<std::streamsize>(first.size()));
        if (!in || first != kTraceMagic)
            throw Exception(fmt::format("{} is no conversation trace; a trace is only appended to "
                                        "another trace",
                                        ToUtf8(FromFsPath(options_.path))));
    }
    file_.open(options_.path, std::ios::binary | std::ios::app);
    if (!file_)
        throw Exception(
            fmt::format("Cannot open the trace file {}", ToUtf8(FromFsPath(options_.path))));
    // size_ is what the rotation limit is measured against.
    size_ = ec ? 0 : existing;
    if (size_ == 0) {
        const std::string head = std::string(kTraceMagic) + "\n";
        file_ << head;
        size_ += head.size();
    }
}

// Called by Write under the mutex. One older generation is kept as PATH.1; the new file opens with
// the magic and an S line marked continued, so ParseTrace sees a new session whose conversations
// have no open line.
void ConversationTrace::Rotate() {
    file_.close();
    std::filesystem::path previous = options_.path;
    previous += ".1";
    std::error_code ec;
    std::filesystem::remove(previous, ec);
    std::filesystem::rename(options_.path, previous, ec);
    if (ec)
        std::filesystem::remove(options_.path, ec); // better a short trace than an unbounded one
    file_.clear();
    file_.open(options_.path, std::ios::binary | std::ios::trunc);
    size_ = 0;
    const std::string head = fmt::format("{}\nS {} program={} pid={} mode={} continued\n",
                                         kTraceMagic, UtcNow(), EndpointField(options_.program),
                                         TraceProcessId(), options_.full ? "full" : "summary");
    file_ << head;
    size_ += head.size();
}

uint32_t ConversationTrace::NextConversation() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Conversation numbers start at 1 for each trace object.
    return ++conversations_;
}

uint64_t ConversationTrace::Now() const {
    return SteadyMicroseconds() - startTicks_;
}

void ConversationTrace::Write(const std::string& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tracing failures are swallowed so they never disturb the printer conversation.
    try {
        // Rotates before a write that would pass rotateBytes, unless the file is still empty, so a
        // single block larger than the limit still goes in.
        if (size_ + lines.size() > options_.rotateBytes && size_ > 0)
            Rotate();
        // When Rotate could not reopen the file the stream stays failed, and the lines are
        // dropped.
        if (!file_)
            return;
        file_ << lines;
        file_.flush();
        size_ += lines.size();
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------------------
// The decorator

struct TracedPrinterComms::Annotator {
    ConversationAnnotator annotator;
};

// Takes its conversation number once, at construction; model and address come from the wrapped
// connection, and the annotator takes the trace's full setting.
TracedPrinterComms::TracedPrinterComms(std::unique_ptr<IPrinterComms> inner,
                                       std::shared_ptr<ConversationTrace> trace,
                                       TraceTransport transport, std::string endpoint)
    : IPrinterComms(inner->model, inner->address), inner_(std::move(inner)),
      trace_(std::move(trace)), transport_(transport), endpoint_(std::move(endpoint)),
      number_(trace_->NextConversation()),
      annotator_(std::make_unique<Annotator>(
          Annotator{ConversationAnnotator(model, trace_->options().full)})) {}

// Logs a close for a conversation still open, without closing the wrapped connection itself.
TracedPrinterComms::~TracedPrinterComms() {
    if (opened_)
        Event("close");
}

void TracedPrinterComms::Event(const std::string& what) {
    trace_->Write(fmt::format("{} c{} {}\n", trace_->Now(), number_, what));
}

void TracedPrinterComms::Failure(const char* operation, const std::exception& e) {
    Event(fmt::format("! {} {}", operation, OneLine(e.what())));
}

void TracedPrinterComms::Open() {
    annotator_->annotator.Reset();
    const std::string what =
        opened_
            ? std::string("reopen")
            : fmt::format("open {} {} model={}", transport_ == TraceTransport::Tcp ? "tcp" : "usb",
                          EndpointField(endpoint_), model);
    // The open line first, so that a failed open reads as one.
    Event(what);
    // Set before the wrapped Open, so a failed open is followed by a close line when this object
    // goes away.
    opened_ = true;
    try {
        inner_->Open();
    } catch (const std::exception& e) {
        Failure("open", e);
        throw;
    }
}

void TracedPrinterComms::Close() {
    annotator_->annotator.Reset();
    try {
        inner_->Close();
    } catch (const std::exception& e) {
        // A failed close still ends the conversation in the trace: failure line, close line, then
        // the rethrow.
        Failure("close", e);
        Event("close");
        opened_ = false;
        throw;
    }
    // A close without an open writes nothing.
    if (opened_)
        Event("close");
    opened_ = false;
}

namespace {
// One chunk: the head with its note, then each piece as hex lines or as '  ~ LENGTH fnv1a64=HASH'.
std::string ChunkLines(const std::string& head, const uint8_t* data, const TraceChunkNote& note) {
    std::string out = head;
    if (!note.text.empty())
        out += " " + OneLine(note.text);
    out += "\n";
    for (const TracePiece& piece : note.pieces) {
        if (piece.shown)
            HexLines(out, data + piece.offset, piece.length);
        else
            out += fmt::format("  ~ {} fnv1a64={:016x}\n", piece.length,
                               TraceHash(data + piece.offset, piece.length));
    }
    return out;
}
} // namespace

uint64_t TracedPrinterComms::Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) {
    uint64_t n = 0;
    try {
        n = inner_->Write(data, length, timeoutMs);
    } catch (const std::exception& e) {
        Failure("write", e);
        throw;
    }
    // Only the bytes that the wrapped Write reports as written are annotated and logged; a write
    // of 0 bytes leaves no line.
    if (n != 0) {
        const TraceChunkNote note = annotator_->annotator.Written(data, n);
        trace_->Write(
            ChunkLines(fmt::format("{} c{} > {}", trace_->Now(), number_, n), data, note));
    }
    return n;
}

uint64_t TracedPrinterComms::Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) {
    uint64_t n = 0;
    try {
        n = inner_->Read(buffer, length, timeoutMs);
    } catch (const std::exception& e) {
        Failure("read", e);
        throw;
    }
    // The same holds for reads: only the n bytes received reach the annotator.
    if (n != 0) {
        const TraceChunkNote note = annotator_->annotator.Read(buffer, n);
        trace_->Write(
            ChunkLines(fmt::format("{} c{} < {}", trace_->Now(), number_, n), buffer, note));
    }
    return n;
}

namespace {
std::mutex g_processTraceMutex;
// One trace for the whole process; the getter hands out a shared copy, so a caller keeps using it
// after it is replaced.
std::shared_ptr<ConversationTrace> g_processTrace;
} // namespace

void SetProcessConversationTrace(std::shared_ptr<ConversationTrace> trace) {
    std::lock_guard<std::mutex> lock(g_processTraceMutex);
    g_processTrace = std::move(trace);
}

std::shared_ptr<ConversationTrace> ProcessConversationTrace() {
    std::lock_guard<std::mutex> lock(g_processTraceMutex);
    return g_processTrace;
}

// ---------------------------------------------------------------------------
// Reading

namespace {
[[noreturn]] void Bad(int line, const std::string& why) {
    throw Exception(fmt::format("Trace line {}: {}", line, why));
}

// Splits on single spaces into at most `most` fields, the last keeping the rest with its spaces:
// Fields("1 c2 > 5 note", 4) gives 1, c2, > and "5 note". Two spaces in a row give an empty field.
std::vector<std::string_view> Fields(std::string_view line, size_t most) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size() && out.size() + 1 < most) {
        const size_t space = line.find(' ', at);
        if (space == std::string_view::npos)
            break;
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    if (at <= line.size())
        out.push_back(line.substr(at));
    return out;
}

// Digits only, with no sign; empty text fails, and on failure value is left as it was.
bool Number(std::string_view text, uint64_t& value, int base = 10) {
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}
} // namespace

ParsedTrace ParseTrace(const std::string& text) {
    ParsedTrace trace;
    uint32_t session = 0;
    // Index of each conversation of the current session.
    std::vector<std::pair<uint32_t, size_t>> numbers;
    TraceEvent* chunk = nullptr; // the chunk whose data lines follow
    // Looks the number up in this session; a conversation first met without its open line is
    // created on the spot.
    const auto conversation = [&](uint32_t number) -> TraceConversation& {
        for (const auto& [n, index] : numbers)
            if (n == number)
                return trace.conversations[index];
        // A conversation that began before the file did (it was rotated).
        TraceConversation c;
        c.session = session;
        c.number = number;
        trace.conversations.push_back(std::move(c));
        numbers.emplace_back(number, trace.conversations.size() - 1);
        return trace.conversations.back();
    };
    int lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool complete = end != std::string::npos;
        if (!complete)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The cut line still counts toward line numbers, but a line without its line feed is never
        // parsed.
        if (!complete)
            break; // the last line of a trace cut short: not written to its end
        if (line.empty() || line[0] == '#')
            continue;
        // Each session line restarts conversation numbering, since each trace object numbers its
        // conversations from 1.
        if (line.rfind("S ", 0) == 0) {
            ++session;
            numbers.clear();
            chunk = nullptr;
            continue;
        }
        if (line.rfind("  | ", 0) == 0 || line.rfind("  ~ ", 0) == 0) {
            if (chunk == nullptr)
                Bad(lineNumber, "bytes without a chunk line before them");
            TraceSegment segment;
            // A hidden run needs a non-zero count and a hex hash.
            if (line[2] == '~') {
                const auto f = Fields(line.substr(4), 3);
                if (f.size() < 2 || !Number(f[0], segment.hiddenCount) ||
                    segment.hiddenCount == 0 || f[1].rfind("fnv1a64=", 0) != 0 ||
                    !Number(f[1].substr(8), segment.hiddenHash, 16))
                    Bad(lineNumber, "a left-out run is '~ COUNT fnv1a64=HASH'");
            } else {
                std::string_view rest = line.substr(4);
                // Hex pairs separated by single spaces, up to the space before the ASCII column,
                // which is ignored.
                while (!rest.empty() && rest[0] != ' ' && rest[0] != '|') {
                    uint64_t b = 0;
                    if (rest.size() < 2 || !Number(rest.substr(0, 2), b, 16))
                        Bad(lineNumber, "bytes are two hex digits each");
                    segment.bytes.push_back(static_cast<uint8_t>(b));
                    rest.remove_prefix(std::min<size_t>(3, rest.size()));
                }
                if (segment.bytes.empty())
                    Bad(lineNumber, "a data line without bytes");
            }
            // Adjacent shown lines join into one segment; hidden runs always stay separate.
            if (!segment.hidden() && !chunk->segments.empty() && !chunk->segments.back().hidden())
                chunk->segments.back().bytes.insert(chunk->segments.back().bytes.end(),
                                                    segment.bytes.begin(), segment.bytes.end());
            else
                chunk->segments.push_back(std::move(segment));
            continue;
        }
        const auto f = Fields(line, 4);
        TraceEvent event;
        event.line = lineNumber;
        uint64_t number = 0;
        // Event lines are 'MICROSECONDS cN WHAT REST', split into at most four fields so that REST
        // keeps its spaces.
        if (f.size() < 3 || !Number(f[0], event.timeUs) || f[1].size() < 2 || f[1][0] != 'c' ||
            !Number(f[1].substr(1), number))
            Bad(lineNumber, "an event line is 'MICROSECONDS cN WHAT ...'");
        if (session == 0)
            Bad(lineNumber, "an event before the session line");
        TraceConversation& c = conversation(static_cast<uint32_t>(number));
        const std::string_view what = f[2];
        const std::string_view rest = f.size() > 3 ? f[3] : std::string_view();
        // Data lines belong only to the chunk line right before them; any other event ends that
        // run.
        chunk = nullptr;
        if (what == "open") {
            const auto o = Fields(rest, 3);
            if (o.size() < 3 || o[2].rfind("model=", 0) != 0)
                Bad(lineNumber, "an open line is 'open TRANSPORT ENDPOINT model=N'");
            uint64_t model = 0;
            // A model that is no number is left as 0.
            Number(o[2].substr(6), model);
            c.transport = std::string(o[0]);
            c.endpoint = UnescapeField(o[1]);
            c.model = static_cast<int>(model);
            event.kind = TraceEvent::Kind::Open;
        } else if (what == "reopen") {
            event.kind = TraceEvent::Kind::Reopen;
        } else if (what == "close") {
            event.kind = TraceEvent::Kind::Close;
        } else if (what == "!") {
            event.kind = TraceEvent::Kind::Failure;
            event.text = std::string(rest);
        } else if (what == ">" || what == "<") {
            event.kind = what == ">" ? TraceEvent::Kind::Write : TraceEvent::Kind::Read;
            const auto l = Fields(rest, 2);
            // A chunk line needs a non-zero length; any text after it is kept as the note.
            if (l.empty() || !Number(l[0], event.length) || event.length == 0)
                Bad(lineNumber, "a chunk line gives its length");
            event.text = l.size() > 1 ? std::string(l[1]) : std::string();
        } else {
            Bad(lineNumber, "unknown event '" + std::string(what) + "'");
        }
        c.events.push_back(std::move(event));
        if (c.events.back().kind == TraceEvent::Kind::Write ||
            c.events.back().kind == TraceEvent::Kind::Read)
            chunk = &c.events.back();
    }
    // Each chunk's data lines must add up to its length.
    for (const TraceConversation& c : trace.conversations)
        for (const TraceEvent& e : c.events) {
            // Checked at the end against each chunk's stated length, which catches missing or
            // extra data lines; the error names the chunk's own line.
            if (e.kind != TraceEvent::Kind::Write && e.kind != TraceEvent::Kind::Read)
                continue;
            uint64_t total = 0;
            for (const TraceSegment& s : e.segments)
                total += s.size();
            if (total != e.length)
                Bad(e.line, fmt::format("the chunk says {} bytes, its data lines hold {}", e.length,
                                        total));
        }
    return trace;
}

// Reads the whole file into memory and refuses one that does not begin with kTraceMagic.
ParsedTrace ReadTraceFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(fmt::format("Cannot open the trace {}", ToUtf8(FromFsPath(path))));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind(kTraceMagic, 0) != 0)
        throw Exception(fmt::format("{} is no conversation trace (it does not begin with {})",
                                    ToUtf8(FromFsPath(path)), kTraceMagic));
    return ParseTrace(text);
}

} // namespace orva::common
