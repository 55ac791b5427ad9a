#include "sim/simulator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/png_writer.h"

namespace orva::sim {

namespace {
constexpr uint8_t kEsc = 0x1B;
// A command that claims more data than this is taken for noise, not waited for.
constexpr uint64_t kMaxCommandLength = 64ull << 20;

uint32_t RasterDataLength(const uint8_t* header) {
    const uint32_t bits = static_cast<uint32_t>(header[2]) * ReadLe32(header + 8);
    const uint32_t perLine = bits / 8 + ((bits % 8) != 0 ? 1u : 0u);
    return perLine * ReadLe32(header + 4);
}
} // namespace

PrinterSimulator::PrinterSimulator(SimOptions options) : options_(std::move(options)) {}

void PrinterSimulator::SetEventSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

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

    uint64_t consumed = 0;
    for (;;) {
        // Complete commands, framed by the stream reader.
        COplIterator it(pending_.data() + consumed, pending_.size() - consumed);
        for (; !it.AtEnd(); ++it) {
            HandleCommand(it->data, it->length, reply);
            consumed += it->length;
        }
        if (consumed >= pending_.size())
            break;
        const uint64_t needed = NeededLength(pending_.data() + consumed, pending_.size() - consumed);
        if (needed == 0) {
            ++stats_.discardedBytes; // not a command: skip a byte and resynchronise
            ++consumed;
            continue;
        }
        break; // an incomplete command: wait for the rest
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(consumed));
    if (options_.stall)
        reply.clear();
    return reply;
}

void PrinterSimulator::HandleCommand(const uint8_t* cmd, uint64_t length, Bytes& reply) {
    ++stats_.commands;
    const uint8_t code = cmd[1];
    if (code == 'A' && cmd[2] == 0x01) {
        const uint32_t n = ++stats_.statusRequests;
        const uint8_t status = n <= options_.busyCount ? 4 : options_.readyStatus;
        if (!options_.stall) {
            const Bytes r = StatusReply(status);
            reply.insert(reply.end(), r.begin(), r.end());
        }
        Event(fmt::format("status request {} -> {}{}", n, status, options_.stall ? " (stalled)" : ""));
        return;
    }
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
        block.data.assign(cmd + 12, cmd + length);
        current_.rasters.push_back(std::move(block));
    }
    if (code == 'Q')
        FinishJob();
}

void PrinterSimulator::EndOfConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    if (inJob_)
        FinishJob();
}

void PrinterSimulator::FinishJob() {
    inJob_ = false;
    const uint32_t number = ++stats_.jobs;
    ReceivedJob job = std::move(current_);
    current_ = ReceivedJob{};
    if (!options_.saveJobsDir.empty()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(options_.saveJobsDir, ec);
        const std::string base = fmt::format("{}/job-{:04}", options_.saveJobsDir, number);
        {
            std::ofstream out(base + ".opl", std::ios::binary);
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
            if (common::WriteOneBitPng(png, r.data.data(), r.pixelsPerLine, r.lines, (r.pixelsPerLine + 7) / 8))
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
    if (jobs_.size() > options_.keepJobs)
        jobs_.erase(jobs_.begin(), jobs_.end() - static_cast<ptrdiff_t>(options_.keepJobs));
}

} // namespace orva::sim
