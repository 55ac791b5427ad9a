// Send File: read one file chosen for a printer, recognise what it holds, convert
// it to a command stream where needed and write it to the printer under the
// cross-process printer lock. Every step is a row in the operational log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "comms/printer_endpoint.h"
#include "devices/device_records.h"
#include "opl/opl.h"
#include "settings/driver_settings.h"

namespace orva {

// 4 MiB: files and buffers of 1 to 4,194,304 bytes are accepted.
inline constexpr uint64_t kSendFileLimit = 0x400000;

// A device entry's USB print interface, locked by the entry's display name.
PrinterEndpoint UsbEndpointOf(const common::FULL_DEV_ENTRY& printer);

bool SendFile(const common::FULL_DEV_ENTRY& printer, const std::wstring& path,
              const common::LoggerPtr& logger);
bool SendFile(const PrinterEndpoint& endpoint, const std::wstring& path,
              const common::LoggerPtr& logger);

bool SendData(const common::FULL_DEV_ENTRY& printer, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger);
bool SendData(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger);

// What a buffer was recognised as, and the job to write for it. The rows of the
// recognition are logged as Send File logs them.
struct PreparedJob {
    enum class Kind { Rejected, Opl, Zpl, Bitmap, Script };
    Kind kind = Kind::Rejected;
    const uint8_t* data = nullptr; // the job: the input itself for OPL, else `owned`
    uint64_t size = 0;
    Bytes owned;
    uint32_t width = 0;            // the rendered image of a ZPL label
    uint32_t height = 0;
    std::vector<std::string> skippedFields; // ZPL fields read but not drawn
};
// `settings` replaces the stored driver settings for a ZPL conversion (the
// command-line tool's overrides); null reloads them. `sourceFolder` is the folder
// of the file the data came from: a script's relative file names are taken from
// it (empty: the current folder). With `explain`, each recogniser that refuses
// the data says why in a row of its own (the command-line tool's -v).
struct PrepareOptions {
    const common::DriverSettings* settings = nullptr;
    std::wstring sourceFolder;
    bool explain = false;
};
PreparedJob PrepareJob(const uint8_t* data, uint64_t length, const common::LoggerPtr& logger,
                       const PrepareOptions& options);
PreparedJob PrepareJob(const uint8_t* data, uint64_t length, const common::LoggerPtr& logger,
                       const common::DriverSettings* settings = nullptr);

// The folder a file's relative names are taken from: its own, made absolute.
std::wstring FolderOf(const std::wstring& path);

bool SendData(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger, const PrepareOptions& options);

// What a send did, for callers that need more than the utility's yes or no: a
// recognised script counts as done there, yet moves no byte.
struct SendReport {
    bool ok = false;          // SendFile's result
    PreparedJob::Kind kind = PreparedJob::Kind::Rejected;
    uint64_t written = 0;     // bytes written to the printer
};
SendReport SendFileReporting(const PrinterEndpoint& endpoint, const std::wstring& path,
                             const common::LoggerPtr& logger, PrepareOptions options = {});
SendReport SendDataReporting(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
                             const common::LoggerPtr& logger, const PrepareOptions& options);

bool DispatchToPrinter(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
                       const common::LoggerPtr& logger);

} // namespace orva
