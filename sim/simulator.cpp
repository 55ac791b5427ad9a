/*
 * Implements PrinterSimulator by keeping one byte buffer, pending_, under the mutex. Each Feed
 * appends to it and consumes complete requests from its front, routing bytes to firmware capture,
 * to HandleProtocol for ESC W and ESC R, or to HandleCommand for framed commands, and keeps an
 * incomplete tail for the next call. Job commands collect in current_ until ESC Q or
 * EndOfConnection calls FinishJob. A server reads restart state through Present and TakeDrop, and
 * ends a firmware transfer by calling Idle once bytes stop. Every reply goes through PutReply, so
 * shortReplyBytes applies to all of them.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/file_path.h"
#include "common/png_writer.h"

namespace orva::sim {

namespace {
constexpr uint8_t kEsc = 0x1B;
// A command that claims more data than this is taken for noise, not waited for.
constexpr uint64_t kMaxCommandLength = 64ull << 20;

// Uses the raster header fields that HandleCommand also reads: byte 2 is bits per pixel, bytes 4
// to 7 the line count, bytes 8 to 11 pixels per line. Each line is rounded up to whole bytes. For
// example, 1 bpp at 10 pixels gives 10 bits, so 2 bytes per line, and 3 lines give 6 bytes.
uint32_t RasterDataLength(const uint8_t* header) {
    const uint32_t bits = static_cast<uint32_t>(header[2]) * ReadLe32(header + 8);
    const uint32_t perLine = bits / 8 + ((bits % 8) != 0 ? 1u : 0u);
    return perLine * ReadLe32(header + 4);
}
} // namespace

// Layout: the flags byte at 0, then the address, mask and gateway as four bytes each at offsets 1,
// 5 and 9; the other 48 bytes stay zero.
Bytes DefaultNetworkConfig() {
    Bytes block(61, 0);
    block[0] = 0x13; // wired, LAN on, IPv4 only, by DHCP
    const uint8_t address[4] = {20, 1, 168, 192}, mask[4] = {0, 255, 255, 255},
                  gateway[4] = {1, 1, 168, 192};
    std::copy(address, address + 4, block.begin() + 1);
    std::copy(mask, mask + 4, block.begin() + 5);
    std::copy(gateway, gateway + 4, block.begin() + 9);
    return block;
}

PrinterSimulator::PrinterSimulator(SimOptions options) : options_(std::move(options)) {
    // A configured block of any length other than 61, empty included, is replaced by the default.
    networkConfig_ = options_.networkConfig.size() == 61 ? options_.networkConfig : DefaultNetworkConfig();
    bootloader_ = options_.bootloaderMode;
}

uint64_t PrinterSimulator::Now() const {
    // Only the restart delay uses this clock; the firmware idle timeout uses steady_clock, so an
    // injected clock does not end a transfer.
    return (options_.clock != nullptr ? *options_.clock : common::SystemClock()).NowMs();
}

bool PrinterSimulator::TakeDrop() {
    // Read-and-clear, so a drop is reported to one TakeDrop call only; the pipe server asks after
    // each Feed.
    std::lock_guard<std::mutex> lock(mutex_);
    const bool drop = drop_;
    drop_ = false;
    return drop;
}

bool PrinterSimulator::Present() {
    std::lock_guard<std::mutex> lock(mutex_);
    // absentUntil_ starts at 0, so the printer is present from the start until a bootloader
    // switch.
    return Now() >= absentUntil_;
}

bool PrinterSimulator::InBootloader() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootloader_;
}

Bytes PrinterSimulator::networkConfig() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return networkConfig_;
}

FirmwareReport PrinterSimulator::lastFirmware() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

// Layout: text in bytes 0 to 15, zero-padded; mode in 16 to 19; then each number as left-aligned
// decimal ASCII at 20 (width 4), 24 (4), 28 (2) and 30 (2). A number wider than its field leaves
// it zero, so 123 at 28 is skipped. The default {1, 20, 3, 45} puts "1" at 20 and "45" at 30.
Bytes PrinterSimulator::VersionReply() const {
    Bytes reply(34, 0);
    const std::string text = options_.versionText.substr(0, 16);
    std::copy(text.begin(), text.end(), reply.begin());
    const char* mode = bootloader_ ? "FWBL" : "FWAP";
    std::copy(mode, mode + 4, reply.begin() + 16);
    const size_t at[4] = {20, 24, 28, 30}, width[4] = {4, 4, 2, 2};
    for (int i = 0; i < 4; ++i) {
        const std::string digits = std::to_string(options_.versionNumbers[i]);
        if (digits.size() <= width[i])
            std::copy(digits.begin(), digits.end(), reply.begin() + static_cast<ptrdiff_t>(at[i]));
    }
    return reply;
}

Bytes PrinterSimulator::Acknowledgement(uint8_t result, bool garbled) const {
    // A garbled acknowledgement differs only in its second byte; the result byte is the same.
    return garbled ? Bytes{0x1B, 0x3F, result} : Bytes{0x1B, 0x72, result};
}

// The caller has checked that p[0] is ESC and p[1] is W or R. Six bytes are needed to tell the
// requests apart, so fewer returns 0 and Feed waits.
uint64_t PrinterSimulator::HandleProtocol(const uint8_t* p, uint64_t available, Bytes& reply) {
    if (available < 6)
        return 0;
    // Configuration read: the reply is the 6-byte header followed by the 61 stored bytes, 67 in
    // all. It is answered even without the lock, but then counts as a protocol error.
    if (p[1] == 'W' && p[2] == 0x04 && p[3] == 0x00 && p[4] == 0x00 && p[5] == 0x70) {
        ++stats_.configReads;
        if (!locked_)
            ++stats_.protocolErrors;
        const uint8_t header[6] = {0x1B, 0x77, 0x3D, 0x00, 0x00, 0x70};
        Bytes whole(header, header + 6);
        whole.insert(whole.end(), networkConfig_.begin(), networkConfig_.end());
        PutReply(reply, whole);
        Event(fmt::format("network configuration read (flags 0x{:02X}){}", networkConfig_[0],
                          locked_ ? "" : " without the printer lock"));
        return 6;
    }
    // Configuration write: the 6-byte request plus a 61-byte block. The block is stored even when
    // it counts as an error, that is when there is no lock or either of the top two flag bits is
    // set.
    if (p[1] == 'W' && p[2] == 0x41 && p[3] == 0x01 && p[4] == 0x00 && p[5] == 0x70) {
        if (available < 67)
            return 0;
        ++stats_.configWrites;
        if (!locked_ || (p[6] & 0xC0) != 0)
            ++stats_.protocolErrors;
        networkConfig_.assign(p + 6, p + 67);
        Event(fmt::format("network configuration written (flags 0x{:02X}){}", p[6],
                          locked_ ? "" : " without the printer lock"));
        return 67;
    }
    // drop_ makes Feed discard the rest of its input, and the server ends the session once
    // TakeDrop reports it. The lock is lost with the restart.
    if (p[1] == 'R' && p[2] == 0x04 && p[3] == 0x03 && p[4] == 0x00 && p[5] == 0x00) {
        ++stats_.bootloaderSwitches;
        // The printer restarts: the connection goes, and it comes back after a while.
        bootloader_ = !options_.stayInApplication;
        absentUntil_ = Now() + options_.restartDelayMs;
        drop_ = true;
        locked_ = false;
        Event(fmt::format("bootloader switch: away for {} ms, back in {}", options_.restartDelayMs,
                          bootloader_ ? "FWBL" : "FWAP"));
        return 6;
    }
    // Any LL value in p[2] is accepted here; only Idle compares it with the image size. From now
    // on Feed hands every byte to TakeFirmware.
    if (p[1] == 'R' && p[3] == 0x01 && p[4] == 0x00 && p[5] == 0xF1) {
        ++stats_.firmwareHeaders;
        receiving_ = true;
        firmware_ = FirmwareReport{};
        firmware_.headerLength = p[2];
        firmware_.inBootloader = bootloader_;
        lastByte_ = std::chrono::steady_clock::now();
        Event(fmt::format("firmware header (LL {}) in {}", p[2], bootloader_ ? "FWBL" : "FWAP"));
        return 6;
    }
    // Any other ESC W or ESC R skips only the escape byte; the rest is parsed again from the next
    // byte.
    ++stats_.protocolErrors;
    ++stats_.discardedBytes;
    return 1; // not one of ours: skip the escape and resynchronise
}

// The first 128 bytes are taken separately so the acknowledgement goes out exactly at 128. With
// 100 bytes held and 50 available, this takes 28, and Feed calls again with the other 22, which
// land in the unbounded branch below.
uint64_t PrinterSimulator::TakeFirmware(const uint8_t* p, uint64_t available, Bytes& reply) {
    Bytes& image = firmware_.image;
    lastByte_ = std::chrono::steady_clock::now();
    if (image.size() < 128) {
        const uint64_t take = std::min<uint64_t>(available, 128 - image.size());
        image.insert(image.end(), p, p + take);
        if (image.size() == 128) {
            const Bytes ack = Acknowledgement(options_.headerAckResult, options_.garbleHeaderAck);
            PutReply(reply, ack);
            Event(fmt::format("firmware first block acknowledged with {}", options_.headerAckResult));
            // A refused first block ends the transfer on the printer's side too.
            if (options_.headerAckResult != 0 || options_.garbleHeaderAck)
                receiving_ = false;
        }
        return take;
    }
    // After the first block there is no length to stop at; only Idle ends the image.
    image.insert(image.end(), p, p + available);
    return available;
}

void PrinterSimulator::PutReply(Bytes& out, const Bytes& one) const {
    // The cut is clamped to the reply's size. For example, 2 short bytes leave 1 byte of a 3-byte
    // acknowledgement, and 5 leave nothing.
    const size_t keep = one.size() - std::min<size_t>(one.size(), options_.shortReplyBytes);
    out.insert(out.end(), one.begin(), one.begin() + static_cast<ptrdiff_t>(keep));
}

Bytes PrinterSimulator::Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An image of exactly 128 bytes is never finished here; only a transfer with more than the
    // first block reaches the final acknowledgement.
    if (!receiving_ || firmware_.image.size() <= 128 ||
        std::chrono::steady_clock::now() - lastByte_ < std::chrono::milliseconds(options_.firmwareIdleMs))
        return {};
    receiving_ = false;
    const uint64_t size = firmware_.image.size();
    // LL is expected to be the image size plus 4 while that fits a byte, so 200 bytes expect 204.
    // Above 251 bytes the expected value is 0. A mismatch is counted, but the acknowledgement is
    // still sent.
    const uint8_t expectedLl = size <= 251 ? static_cast<uint8_t>(size + 4) : 0;
    if (firmware_.headerLength != expectedLl)
        ++stats_.protocolErrors;
    firmware_.complete = true;
    ++stats_.firmwareUpdates;
    Event(fmt::format("firmware image of {} bytes acknowledged with {}", size, options_.finalAckResult));
    Bytes ack;
    PutReply(ack, Acknowledgement(options_.finalAckResult, options_.garbleFinalAck));
    return ack;
}

void PrinterSimulator::SetEventSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

// Callers hold mutex_, so the sink runs under the lock and must not call the simulator's locking
// methods; std::mutex is not recursive.
void PrinterSimulator::Event(const std::string& line) {
    if (sink_)
        sink_(line);
}

SimStats PrinterSimulator::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

std::vector<ReceivedJob> PrinterSimulator::jobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

Bytes PrinterSimulator::StatusReply(uint8_t status) const {
    uint8_t block[32] = {};
    // Tagged puts the bay at 11, the SKU at 12 to 23 and the error code at 24 to 27. Plain puts
    // the status at 0, the bay at 10, the SKU at 11 to 22 and the error code at 23 to 26.
    const size_t skuAt = options_.layout == StatusLayout::Tagged ? 12 : 11;
    if (options_.layout == StatusLayout::Tagged) {
        block[0] = 0x1B;
        block[1] = 0x53;
        block[2] = 0x20; // block length, informational
        block[3] = status;
        block[11] = 1;   // bay
        WriteLe32(block + 24, options_.errorCode);
    } else {
        block[0] = status;
        block[8] = 0;    // print head
        block[10] = 1;   // bay
        WriteLe32(block + 23, options_.errorCode);
    }
    const std::string sku = options_.sku.substr(0, 12);
    std::copy(sku.begin(), sku.end(), block + skuAt);

    // For models 4 and 6, the 32-byte block is wrapped in 70 bytes: a 6-byte header, the block at
    // 6 to 37, and zeros after it.
    if (options_.model == 4 || options_.model == 6) {
        Bytes reply(70, 0);
        reply[0] = 0x1B;
        reply[1] = 0x41;
        reply[2] = 70;
        std::copy(block, block + 32, reply.begin() + 6);
        return reply;
    }
    return Bytes(block, block + 32);
}

// A zero from OplFixedLength marks a code with no known length. ESC D adds its raster data and ESC
// Z adds the 32-bit length at p + 3. A total over kMaxCommandLength returns 0, so Feed skips the
// byte instead of waiting for data that may never come.
uint64_t PrinterSimulator::NeededLength(const uint8_t* p, uint64_t available) {
    if (p[0] != kEsc)
        return 0;
    if (available < 2)
        return UINT64_MAX;
    const uint32_t fixed = OplFixedLength(p[1]);
    if (fixed == 0)
        return 0;
    if (available < fixed)
        return UINT64_MAX;
    uint64_t total = fixed;
    if (p[1] == 'D')
        total += RasterDataLength(p);
    else if (p[1] == 'Z')
        total += ReadLe32(p + 3);
    if (total > kMaxCommandLength)
        return 0;
    return total;
}

Bytes PrinterSimulator::Feed(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes reply;
    stats_.bytesReceived += length;
    pending_.insert(pending_.end(), data, data + length);

    // Fires once per simulator. The chunk that crosses the mark is counted in bytesReceived but
    // then cleared with pending_ just below.
    if (options_.dropAfterBytes != 0 && !droppedOnce_ &&
        stats_.bytesReceived >= options_.dropAfterBytes) {
        droppedOnce_ = true;
        drop_ = true;
        Event(fmt::format("connection dropped after {} bytes", stats_.bytesReceived));
    }
    if (Now() < absentUntil_ || drop_) {
        // Restarting: whatever comes now goes nowhere.
        pending_.clear();
        return reply;
    }
    uint64_t consumed = 0;
    for (;;) {
        if (consumed >= pending_.size())
            break;
        const uint8_t* p = pending_.data() + consumed;
        const uint64_t available = pending_.size() - consumed;
        if (receiving_) {
            consumed += TakeFirmware(p, available, reply);
            continue;
        }
        // ESC W and ESC R are checked before the iterator because it does not frame them.
        if (available >= 2 && p[0] == kEsc && (p[1] == 'W' || p[1] == 'R')) {
            const uint64_t used = HandleProtocol(p, available, reply);
            if (used == 0)
                break; // the rest of the request is still on its way
            consumed += used;
            // After a bootloader switch, the rest of the input is consumed unread, matching the
            // discard above for later calls.
            if (drop_) {
                consumed = pending_.size();
                break;
            }
            continue;
        }
        // Complete commands, framed by the stream reader, up to the next request
        // it does not know.
        COplIterator it(p, available);
        if (!it.AtEnd()) {
            HandleCommand(it->data, it->length, reply);
            consumed += it->length;
            continue;
        }
        // The iterator found no command here; NeededLength tells noise (0) from a command still
        // arriving.
        const uint64_t needed = NeededLength(p, available);
        if (needed == 0) {
            ++stats_.discardedBytes; // not a command: skip a byte and resynchronise
            ++consumed;
            continue;
        }
        break; // an incomplete command: wait for the rest
    }
    // Only consumed bytes leave the buffer; an incomplete command stays at its front.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(consumed));
    // A stall suppresses every reply, including configuration reads and firmware acknowledgements.
    if (options_.stall)
        reply.clear();
    return reply;
}

void PrinterSimulator::HandleCommand(const uint8_t* cmd, uint64_t length, Bytes& reply) {
    ++stats_.commands;
    const uint8_t code = cmd[1];
    if (code == 'A' && cmd[2] == 0x01) {
        const uint32_t n = ++stats_.statusRequests;
        const size_t scripted = options_.statusScript.size();
        // For example, with script {1, 0}, busyCount 2 and readyStatus 0, requests 1 to 5 answer
        // 1, 0, 4, 4, 0.
        const uint8_t status = n <= scripted                         ? options_.statusScript[n - 1]
                               : n - scripted <= options_.busyCount ? 4
                                                                    : options_.readyStatus;
        // The printer's side of the lock: a status it would grant the lock for.
        locked_ = status == 0 || status == 2 || status == 3;
        if (!options_.stall) {
            const Bytes r = StatusReply(status);
            PutReply(reply, r);
        }
        Event(fmt::format("status request {} -> {}{}", n, status, options_.stall ? " (stalled)" : ""));
        return;
    }
    if (code == 'V') {
        ++stats_.versionRequests;
        const Bytes r = VersionReply();
        if (!options_.stall)
            PutReply(reply, r);
        Event(fmt::format("version request -> {}", bootloader_ ? "FWBL" : "FWAP"));
        return;
    }
    if (code == 'Q' && !inJob_) {
        // Outside a job, ESC Q gives the printer lock back.
        ++stats_.lockReleases;
        if (!locked_)
            ++stats_.protocolErrors;
        locked_ = false;
        Event("printer lock released");
        return;
    }
    // Every other command starts or extends a job; status, version and lock-release requests never
    // enter one.
    if (!inJob_) {
        inJob_ = true;
        current_ = ReceivedJob{};
    }
    current_.raw.insert(current_.raw.end(), cmd, cmd + length);
    ++current_.commands;
    if (code == 'D') {
        RasterBlock block;
        block.bitsPerPixel = cmd[2];
        block.lines = ReadLe32(cmd + 4);
        block.pixelsPerLine = ReadLe32(cmd + 8);
        // The raster data follows the 12-byte header; its length was framed by NeededLength.
        block.data.assign(cmd + 12, cmd + length);
        current_.rasters.push_back(std::move(block));
    }
    if (code == 'Q')
        FinishJob();
}

// The pipe server calls this after every session, including ones the printer dropped.
void PrinterSimulator::EndOfConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    receiving_ = false; // a transfer cut short stays incomplete
    if (inJob_)
        FinishJob();
}

void PrinterSimulator::FinishJob() {
    inJob_ = false;
    // Job numbers start at 1 and are never reused, so files go to job-0001.opl, job-0002.opl and
    // so on.
    const uint32_t number = ++stats_.jobs;
    ReceivedJob job = std::move(current_);
    current_ = ReceivedJob{};
    if (!options_.saveJobsDir.empty()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        // A failed directory creation is not reported; the writes below then fail and their files
        // are left out of savedFiles.
        fs::create_directories(common::FsPathFromNarrow(options_.saveJobsDir), ec);
        const std::string base = fmt::format("{}/job-{:04}", options_.saveJobsDir, number);
        {
            std::ofstream out(common::FsPathFromNarrow(base + ".opl"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(job.raw.data()),
                      static_cast<std::streamsize>(job.raw.size()));
            if (out)
                job.savedFiles.push_back(base + ".opl");
        }
        int index = 0;
        for (const RasterBlock& r : job.rasters) {
            ++index;
            if (r.bitsPerPixel != 1 || r.lines == 0 || r.pixelsPerLine == 0)
                continue; // only one-bit rasters are pictures
            const std::string png = fmt::format("{}-{}.png", base, index);
            // The row stride (pixels + 7) / 8 is the same whole-byte rounding as RasterDataLength
            // at 1 bpp, so 10 pixels give 2 bytes per row.
            if (common::WriteOneBitPng(common::FsPathFromNarrow(png), r.data.data(),
                                       r.pixelsPerLine, r.lines, (r.pixelsPerLine + 7) / 8))
                job.savedFiles.push_back(png);
        }
    }
    std::string line = fmt::format("job {}: {} commands, {} bytes", number, job.commands, job.raw.size());
    for (const RasterBlock& r : job.rasters)
        line += fmt::format(", raster {}x{} at {} bpp", r.pixelsPerLine, r.lines, r.bitsPerPixel);
    for (const std::string& f : job.savedFiles)
        line += "\n  saved " + f;
    Event(line);
    jobs_.push_back(std::move(job));
    // Only the most recent keepJobs jobs stay; with keepJobs 0, every job is dropped once it has
    // been reported.
    if (jobs_.size() > options_.keepJobs)
        jobs_.erase(jobs_.begin(), jobs_.end() - static_cast<ptrdiff_t>(options_.keepJobs));
}

} // namespace orva::sim
