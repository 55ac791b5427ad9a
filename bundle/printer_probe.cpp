/*
 * Asks a printer for its status, firmware version and network configuration and turns each answer
 * into a text section. Each section holds the decoded reply, or the failure message, followed by
 * the raw bytes of that request. RecordingComms passes every transport call to the real transport
 * and collects what moved. AskPrinterReplies takes those chunks after each request, so each
 * section shows only its own traffic.
 */
#include "bundle/printer_probe.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "bundle/bundle_text.h"
#include "common/text.h"
#include "comms/printer_protocol.h"
#include "comms/printer_status.h"

namespace orva::bundle {

namespace {
using common::IPrinterComms;

// Passes every call on and keeps each chunk that went either way.
class RecordingComms final : public IPrinterComms {
  public:
    struct Chunk {
        bool sent;
        std::vector<uint8_t> bytes;
    };
    // Copies the inner transport's model, address and clock so the protocol helpers see the same
    // device and timing through the wrapper. The inner transport is held by reference and must
    // outlive the wrapper.
    explicit RecordingComms(IPrinterComms& inner)
        : IPrinterComms(inner.model, inner.address), inner_(inner) {
        SetClock(inner.clock());
    }
    unsigned ReadBlockSize() const override { return inner_.ReadBlockSize(); }
    void Open() override { inner_.Open(); }
    void Close() override { inner_.Close(); }
    uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) override {
        const uint64_t written = inner_.Write(data, length, timeoutMs);
        // Only the count actually written or read is recorded, so a short write or a timed-out
        // read shows just the bytes that moved.
        Keep(true, data, written);
        return written;
    }
    uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) override {
        const uint64_t got = inner_.Read(buffer, length, timeoutMs);
        Keep(false, buffer, got);
        return got;
    }
    // Swapping in an empty list returns this request's chunks and starts the next request's
    // collection empty.
    std::vector<Chunk> Take() { return std::exchange(chunks_, {}); }

  private:
    // Consecutive chunks of one direction are one.
    void Keep(bool sent, const uint8_t* data, uint64_t length) {
        if (length == 0)
            return;
        // A write of 8 bytes, then reads of 4 and 60 bytes, gives two chunks: sent 8 and received
        // 64.
        if (chunks_.empty() || chunks_.back().sent != sent)
            chunks_.push_back({sent, {}});
        chunks_.back().bytes.insert(chunks_.back().bytes.end(), data, data + length);
    }
    IPrinterComms& inner_;
    std::vector<Chunk> chunks_;
};

const char* ModeName(common::FirmwareMode mode) {
    switch (mode) {
    case common::FirmwareMode::Application:
        return "FWAP (application)";
    case common::FirmwareMode::Bootloader:
        return "FWBL (bootloader)";
    default:
        return "unknown";
    }
}

std::string Method(bool on, bool dhcp) {
    // A disabled protocol shows "off" whatever its DHCP flag says.
    return !on ? "off" : dhcp ? "dhcp" : "manual";
}

std::string StatusText(const common::StatusBlock& block) {
    return fmt::format(
        "  layout:      {}\n  status:      {}\n  print head:  {}\n  bay:         {}\n"
        "  sku:         {}\n  error:       0x{:08X}\n",
        block.IsTagged() ? "tagged" : "plain", block.status(), block.printHead(), block.bay(),
        block.sku(), block.error());
}

std::string VersionText(const common::FirmwareVersion& v) {
    return fmt::format("  version:     {}\n  mode:        {}\n", common::ToUtf8(v.Display()),
                       ModeName(v.mode));
}

std::string NetworkText(const common::NetworkConfig& c) {
    using common::Ipv4Text;
    using common::Ipv6Text;
    return fmt::format("  flags:        0x{:02X}\n  lan:          {}\n  link:         {}\n"
                       "  ipv4:         {}  {} / {}  gateway {}\n"
                       "  ipv6:         {}  {} / {}  gateway {}\n",
                       c.Flags(), c.lanEnabled ? "on" : "off", c.wired ? "wired" : "wireless",
                       Method(c.ipv4On(), c.ipv4Dhcp), Ipv4Text(c.ipv4Address),
                       Ipv4Text(c.ipv4Mask), Ipv4Text(c.ipv4Gateway),
                       Method(c.ipv6On(), c.ipv6Dhcp), Ipv6Text(c.ipv6Address),
                       Ipv6Text(c.ipv6Mask), Ipv6Text(c.ipv6Gateway));
}

std::string ChunksText(const std::vector<RecordingComms::Chunk>& chunks) {
    std::string text;
    for (const RecordingComms::Chunk& chunk : chunks)
        text += fmt::format("  {} {} bytes:\n{}", chunk.sent ? "sent" : "received",
                            chunk.bytes.size(), HexDump(chunk.bytes));
    // A request that failed before any transfer still gets a line instead of an empty block.
    return text.empty() ? "  (nothing went either way)\n" : text;
}
} // namespace

PrinterReplies AskPrinterReplies(IPrinterComms& comms) {
    RecordingComms recording(comms);
    PrinterReplies replies;
    // Each request gets a "== name" header. A thrown std::exception is written into the text and
    // added to failures. The chunks recorded so far are appended in both cases, so a failed
    // request still shows its partial traffic.
    const auto ask = [&](const char* name, const std::function<std::string()>& question) {
        replies.text += fmt::format("== {}\n", name);
        try {
            replies.text += question();
        } catch (const std::exception& e) {
            replies.text += fmt::format("  FAILED: {}\n", e.what());
            replies.failures.push_back(fmt::format("{}: {}", name, e.what()));
        }
        replies.text += ChunksText(recording.Take()) + "\n";
    };
    // The three requests run in this order through the wrapper, never the raw transport, so every
    // byte lands in the dump.
    ask("status", [&] { return StatusText(common::QueryStatus(recording)); });
    ask("version", [&] { return VersionText(common::QueryCheckedFirmwareVersion(recording)); });
    ask("netcfg", [&] { return NetworkText(common::ReadNetworkConfig(recording)); });
    return replies;
}

} // namespace orva::bundle
