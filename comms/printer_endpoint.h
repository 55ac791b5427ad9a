// How a conversation reaches its printer: the USB print interface that the
// program always opens for a device entry, or a TCP address (a network printer or
// the simulator) that the command-line tool can name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comms/printer_comms.h"

namespace orva {

struct PrinterEndpoint {
    int model = 0;
    std::wstring address;  // USB interface path, or the TCP host (numeric or a name)
    uint16_t tcpPort = 0;  // 0: USB
    std::wstring lockKey;  // the PrinterSync key, normally the entry's DisplayName
};

// Time budgets of a conversation: the wait for the printer lock, the readiness
// poll, and the write of one job.
inline constexpr uint32_t kLockTimeoutMs = 2000;
inline constexpr int kReadyAttempts = 5;
inline constexpr uint32_t kReadyDelayMs = 200;
inline constexpr uint32_t kJobWriteBudgetMs = 10000;

// Opens the endpoint's transport (throws TmException when it cannot be opened).
std::unique_ptr<common::IPrinterComms> OpenPrinterComms(const PrinterEndpoint& endpoint);

} // namespace orva
