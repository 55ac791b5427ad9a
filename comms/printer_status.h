// The printer's status request and the readiness poll every print job waits on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "comms/printer_comms.h"

namespace orva::common {

// ESC A 1
inline constexpr std::array<uint8_t, 3> kStatusRequest{0x1B, 0x41, 0x01};

// Models 4 and 6 (the dual-roll models) answer with 70 bytes, the block at 6..37.
uint32_t StatusReplyLength(int model);
inline constexpr uint32_t kStatusBlockOffsetLong = 6;

struct StatusBlock {
    std::array<uint8_t, 32> raw{};

    // Tagged layout when the block starts 1B 53, plain layout otherwise.
    bool IsTagged() const { return raw[0] == 0x1B && raw[1] == 0x53; }
    uint8_t status() const { return IsTagged() ? raw[3] : raw[0]; }
    uint8_t printHead() const { return IsTagged() ? 0 : raw[8]; }
    uint8_t bay() const { return IsTagged() ? raw[11] : raw[10]; }
    std::string sku() const;
    uint32_t error() const;

    // The block out of a whole reply of the model's length.
    static StatusBlock FromReply(const uint8_t* reply, uint32_t length);
};

// One status request and its reply. A reply of the other size than the
// transport's model sends (32 or 70 bytes) throws TmException naming the likely
// model, here and in WaitUntilReady.
StatusBlock QueryStatus(IPrinterComms& comms);

// True when a byte beyond a complete reply arrives within a short wait (30 ms):
// the device answered with more than the request's reply.
bool MoreFollows(IPrinterComms& comms);

// Returns when the printer can take a job (status not 2, 4 or 5); throws
// TmException after the last of `attempts` polls `delayMs` apart.
void WaitUntilReady(IPrinterComms& comms, int attempts, uint32_t delayMs);

} // namespace orva::common
