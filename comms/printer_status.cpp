#include "comms/printer_status.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "opl/opl.h"

namespace orva::common {

namespace {
constexpr uint32_t kStatusBudgetMs = 10000;
// A reply comes in one piece: once its first 32 bytes are here, the rest of a
// 70-byte one follows at once, and nothing follows a 32-byte one.
constexpr uint32_t kRestOfReplyMs = 1000;
constexpr uint32_t kLeftOverMs = 30;

bool IsBusy(uint8_t status) { return status == 2 || status == 4 || status == 5; }

} // namespace

bool MoreFollows(IPrinterComms& comms) {
    if (comms.bufferedMode() && comms.bufferedCount() != 0)
        return true;
    uint8_t extra[64];
    try {
        return comms.Read(extra, sizeof extra, kLeftOverMs) != 0;
    } catch (const Exception&) {
        return false; // the USB request timed out: nothing more came
    }
}

namespace {

// Reads the reply for the transport's model. A printer of the other reply size
// (the model was given wrongly) would otherwise be read as garbage, or taken as
// ready: that is reported with the likely model instead.
void ReadStatusReply(IPrinterComms& comms, std::vector<uint8_t>& reply) {
    const uint64_t length = reply.size();
    if (comms.bufferedMode()) {
        comms.ReadAll(reply.data(), length, kStatusBudgetMs); // through the read-ahead
    } else {
        // As ReadAll does, with one difference: once 32 bytes are here, the rest
        // of a longer reply gets only a short while.
        IClock& clock = comms.clock();
        uint64_t deadline = clock.NowMs() + kStatusBudgetMs;
        bool shortened = false;
        uint64_t got = 0;
        while (got < length) {
            const uint64_t now = clock.NowMs();
            if (now >= deadline)
                break;
            try {
                got += comms.Read(reply.data() + got, length - got,
                                  static_cast<uint32_t>(deadline - now));
            } catch (const Exception&) {
                // A USB read that times out throws: after 32 bytes that is the
                // shorter reply's end, told below with the likely model.
                if (got == 32 && length > 32)
                    break;
                throw;
            }
            if (!shortened && got >= 32 && got < length) {
                shortened = true;
                deadline = std::min(deadline, clock.NowMs() + kRestOfReplyMs);
            }
        }
        if (got == 32 && length > 32)
            throw TmException(fmt::format(
                "The status reply does not fit model {}: it ended after 32 of the {} bytes this "
                "model sends; the printer is likely one of the 32-byte models (--model 1)",
                comms.model, length));
        if (got < length)
            throw TmException("Read timeout. Read %llu of %llu bytes",
                              static_cast<unsigned long long>(got),
                              static_cast<unsigned long long>(length));
    }
    if (MoreFollows(comms)) {
        if (length > 32)
            throw TmException(fmt::format(
                "The status reply does not fit model {}: more than the {} bytes of the longest "
                "status reply came; the device may not be a printer of these models",
                comms.model, length));
        throw TmException(fmt::format(
            "The status reply does not fit model {}: more than the {} bytes this model sends "
            "came; the printer is likely a model 4 or 6 (--model 4)",
            comms.model, length));
    }
}
} // namespace

uint32_t StatusReplyLength(int model) { return (model == 4 || model == 6) ? 70 : 32; }

std::string StatusBlock::sku() const {
    const size_t first = IsTagged() ? 12 : 11;
    std::string text;
    for (size_t i = first; i < first + 12 && raw[i] != 0; ++i)
        text.push_back(static_cast<char>(raw[i]));
    return text;
}

uint32_t StatusBlock::error() const { return orva::ReadLe32(raw.data() + (IsTagged() ? 24 : 23)); }

StatusBlock StatusBlock::FromReply(const uint8_t* reply, uint32_t length) {
    StatusBlock block;
    const uint32_t offset = length >= 70 ? kStatusBlockOffsetLong : 0;
    if (length >= offset + 32)
        std::memcpy(block.raw.data(), reply + offset, 32);
    return block;
}

StatusBlock QueryStatus(IPrinterComms& comms) {
    comms.WriteAll(kStatusRequest.data(), kStatusRequest.size(), kStatusBudgetMs);
    const uint32_t length = StatusReplyLength(comms.model);
    std::vector<uint8_t> reply(length, 0);
    ReadStatusReply(comms, reply);
    return StatusBlock::FromReply(reply.data(), length);
}

void WaitUntilReady(IPrinterComms& comms, int attempts, uint32_t delayMs) {
    const uint32_t length = StatusReplyLength(comms.model);
    std::vector<uint8_t> reply(length);
    uint8_t status = 0;
    for (int attempt = 1;; ++attempt) {
        const uint64_t sent =
            comms.WriteSome(kStatusRequest.data(), kStatusRequest.size(), kStatusBudgetMs);
        if (sent < kStatusRequest.size())
            throw TmException("Failed to write %d bytes (%llu written)", 3,
                              static_cast<unsigned long long>(sent));
        std::fill(reply.begin(), reply.end(), 0);
        ReadStatusReply(comms, reply);
        status = StatusBlock::FromReply(reply.data(), length).status();
        if (!IsBusy(status))
            return;
        comms.clock().SleepMs(delayMs);
        if (attempt >= attempts)
            break;
    }
    throw TmException(fmt::format("Printer reports bad status. PrSt={:X}", status));
}

} // namespace orva::common
