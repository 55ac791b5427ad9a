/*
 * Builds budgeted read and write helpers on a transport's single-request Write and Read. Writes go
 * out in pieces of at most 4096 bytes, and reads loop until the length is filled. Each request
 * gets whatever is left of the budget, as measured by the transport's clock. In buffered mode,
 * reads fill a read-ahead block of ReadBlockSize bytes and hand bytes out from it, so bytes beyond
 * a request stay for the next read.
 */
#include "comms/printer_comms.h"

#include <algorithm>
#include <cstring>

namespace orva::common {

namespace {
constexpr uint64_t kWritePiece = 4096;

// Elapsed whole milliseconds of one request, taken off the budget (floor 0).
uint32_t Spend(uint32_t budget, uint64_t start, uint64_t now) {
    // A clock that goes backwards counts as no time spent. Example: budget 1000, start 50, now 300
    // leaves 750; now 1200 leaves 0.
    const uint64_t elapsed = now >= start ? now - start : 0;
    return elapsed >= budget ? 0 : static_cast<uint32_t>(budget - elapsed);
}
} // namespace

uint64_t IPrinterComms::WriteSome(const uint8_t* data, uint64_t length, uint32_t budgetMs) {
    if (data == nullptr || length == 0)
        return 0;
    uint64_t written = 0;
    uint32_t budget = budgetMs;
    while (written < length) {
        // The budget is checked before each piece, so the message reports how many bytes had
        // already gone out.
        if (budget == 0)
            throw TmException("Write timeout. Written %llu of %llu bytes", static_cast<unsigned long long>(written),
                              static_cast<unsigned long long>(length));
        const uint64_t piece = std::min(kWritePiece, length - written);
        const uint64_t start = clock_->NowMs();
        // Each request may use the whole remaining budget; a short write is accepted and the next
        // piece starts from the new offset.
        written += Write(data + written, piece, budget);
        budget = Spend(budget, start, clock_->NowMs());
    }
    return written;
}

uint64_t IPrinterComms::WriteAll(const uint8_t* data, uint64_t length, uint32_t budgetMs) {
    const uint64_t written = WriteSome(data, length, budgetMs);
    if (written != length)
        throw TmException("Failed to write %llu bytes (%llu written)", static_cast<unsigned long long>(length),
                          static_cast<unsigned long long>(written));
    return length;
}

void IPrinterComms::WriteBuffer(const std::vector<uint8_t>& data, uint32_t budgetMs) {
    // An empty vector is an error here, whereas WriteAll and WriteSome quietly write nothing.
    if (data.empty())
        throw TmException("Offset/length is larger than provided buffer");
    WriteAll(data.data(), data.size(), budgetMs);
}

uint64_t IPrinterComms::TakeBuffered(uint8_t* out, uint64_t wanted) {
    const uint64_t n = std::min(wanted, bufferedCount_);
    if (n == 0)
        return 0;
    std::memcpy(out, readAhead_.data(), n);
    // The unread rest moves to the front so that the next Read appends after it.
    std::memmove(readAhead_.data(), readAhead_.data() + n, bufferedCount_ - n);
    bufferedCount_ -= n;
    return n;
}

uint64_t IPrinterComms::ReadAll(uint8_t* buffer, uint64_t length, uint32_t budgetMs) {
    if (buffer == nullptr || length == 0)
        return 0;
    uint64_t got = 0;
    uint32_t budget = budgetMs;
    if (bufferedMode_) {
        got += TakeBuffered(buffer, length);
        // A round runs only while the caller still wants bytes, which means TakeBuffered has
        // drained the read-ahead; each Read therefore starts at an empty block.
        while (got < length && budget > 0) {
            readAhead_.resize(ReadBlockSize());
            const uint64_t start = clock_->NowMs();
            // Unread bytes stay at the front; the new block lands after them.
            const uint64_t n = Read(readAhead_.data() + bufferedCount_,
                                    readAhead_.size() - bufferedCount_, budget);
            budget = Spend(budget, start, clock_->NowMs());
            bufferedCount_ += n;
            got += TakeBuffered(buffer + got, length - got);
        }
    } else {
        while (got < length && budget > 0) {
            const uint64_t start = clock_->NowMs();
            got += Read(buffer + got, length - got, budget);
            budget = Spend(budget, start, clock_->NowMs());
        }
    }
    // Both modes end here once the budget is spent; the bytes already copied into buffer stay
    // there.
    if (got < length)
        throw TmException("Read timeout. Read %llu of %llu bytes", static_cast<unsigned long long>(got),
                          static_cast<unsigned long long>(length));
    return length;
}

void IPrinterComms::ReadExact(uint8_t* buffer, uint64_t length, uint32_t budgetMs) {
    // ReadAll returns 0 for a null buffer or zero length; here either one is an error.
    if (buffer == nullptr || length == 0)
        throw TmException("Invalid argument to the function");
    ReadAll(buffer, length, budgetMs);
}

std::vector<uint8_t> IPrinterComms::ReadBytes(uint64_t length, uint32_t budgetMs) {
    if (length == 0)
        throw TmException("Invalid argument to the function");
    std::vector<uint8_t> out(length, 0);
    ReadAll(out.data(), length, budgetMs);
    return out;
}

unsigned IPrinterComms::SetBufferedRead(bool on) {
    const unsigned block = ReadBlockSize();
    // A transport with block size 0, such as TCP, cannot enter buffered mode. Turning the mode off
    // drops any read-ahead bytes still unread. The block size is returned either way.
    if (on && block != 0) {
        bufferedMode_ = true;
    } else {
        bufferedMode_ = false;
        bufferedCount_ = 0;
    }
    return block;
}

} // namespace orva::common
