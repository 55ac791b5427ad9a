#include "comms/printer_status.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "opl/opl.h"

namespace orva::common {

namespace {
constexpr uint32_t kStatusBudgetMs = 10000;

bool IsBusy(uint8_t status) { return status == 2 || status == 4 || status == 5; }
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
    comms.ReadExact(reply.data(), length, kStatusBudgetMs);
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
            throw TmException("Failed to write %d bytes (%d written)", 3, static_cast<int>(sent));
        std::fill(reply.begin(), reply.end(), 0);
        comms.ReadAll(reply.data(), length, kStatusBudgetMs);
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
