// Send File: read one file chosen for a printer, recognise what it holds, convert
// it to a command stream where needed and write it to the printer under the
// cross-process printer lock. Every step is a row in the operational log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/logger.h"
#include "comms/printer_comms.h"
#include "devices/device_records.h"
#include "print/opl.h"

namespace orva {

// 4 MiB: files and buffers of 1 to 4,194,304 bytes are accepted.
inline constexpr uint64_t kSendFileLimit = 0x400000;

// How a send reaches its printer. The program always opens a device entry's USB
// print interface; the command-line tool can also name a TCP address (a network
// printer or the simulator).
struct PrinterEndpoint {
    int model = 0;
    std::wstring address;  // USB interface path, or the numeric IP address
    uint16_t tcpPort = 0;  // 0: USB
    std::wstring lockKey;  // the PrinterSync key, normally the entry's DisplayName
};

PrinterEndpoint UsbEndpointOf(const common::FULL_DEV_ENTRY& printer);
// Opens the endpoint's transport (throws TmException when it cannot be opened).
std::unique_ptr<common::IPrinterComms> OpenPrinterComms(const PrinterEndpoint& endpoint);

bool SendFile(const common::FULL_DEV_ENTRY& printer, const std::wstring& path,
              const common::LoggerPtr& logger);
bool SendFile(const PrinterEndpoint& endpoint, const std::wstring& path,
              const common::LoggerPtr& logger);

bool SendData(const common::FULL_DEV_ENTRY& printer, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger);
bool SendData(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger);

bool DispatchToPrinter(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
                       const common::LoggerPtr& logger);

// The whole file, at most `limit` bytes; throws common::Exception otherwise.
Bytes ReadFileBytes(const std::wstring& path, uint64_t limit);

// Time budgets of a dispatch.
inline constexpr uint32_t kLockTimeoutMs = 2000;
inline constexpr int kReadyAttempts = 5;
inline constexpr uint32_t kReadyDelayMs = 200;
inline constexpr uint32_t kJobWriteBudgetMs = 10000;

} // namespace orva
