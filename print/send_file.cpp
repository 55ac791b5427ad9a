/*
 * Turns a file or a memory buffer into a printer job and sends it. SendFile checks the file's
 * size, reads it whole and passes the bytes with their folder to SendDataReporting. That function
 * runs PrepareJob, which tries an OPL command stream, then ZPL, a bitmap and a command script, and
 * hands any job but a script to DispatchToPrinter. Dispatch holds the endpoint's lock while it
 * opens the transport, waits for readiness, writes and closes. Failures are logged and reported as
 * a false result rather than thrown.
 */
#include "print/send_file.h"

#include <filesystem>
#include <system_error>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/read_file.h"
#include "common/text.h"
#include "comms/printer_status.h"
#include "comms/printer_sync.h"
#include "print/converters.h"

namespace orva {

using common::LogLevel;

// Wraps a USB device entry as an endpoint so both overloads share one send path.
PrinterEndpoint UsbEndpointOf(const common::FULL_DEV_ENTRY& printer) {
    return {printer.model, printer.devicePath, 0, std::wstring(printer.DisplayName())};
}

bool SendFile(const common::FULL_DEV_ENTRY& printer, const std::wstring& path,
              const common::LoggerPtr& logger) {
    return SendFile(UsbEndpointOf(printer), path, logger);
}

bool SendFile(const PrinterEndpoint& endpoint, const std::wstring& path,
              const common::LoggerPtr& logger) {
    return SendFileReporting(endpoint, path, logger, PrepareOptions{}).ok;
}

SendReport SendFileReporting(const PrinterEndpoint& endpoint, const std::wstring& path,
                             const common::LoggerPtr& logger, PrepareOptions options) {
    SendReport report;
    const common::LoggerPtr log = logger; // held for the whole operation
    log->Log(LogLevel::Info, fmt::format(L"Processing {}...", path));
    const FileProbe probe = ProbeFileSize(path);
    if (!probe.ok) {
        log->Log(LogLevel::Error, fmt::format(L"Cant read file: {}", path));
        return report;
    }
    // Checked before reading so an empty or oversized file is refused without allocating;
    // PrepareJob applies the same limit again.
    if (probe.size == 0) {
        log->Log(LogLevel::Error, fmt::format(L"File is empty: {}", path));
        return report;
    }
    if (probe.size > kSendFileLimit) {
        log->Log(LogLevel::Error, fmt::format(L"File size too large ({}): {}", probe.size, path));
        return report;
    }
    Bytes buffer(probe.size, 0);
    const uint64_t count = ReadWhole(path, buffer);
    // A short count covers both a file that cannot be opened (0) and one whose size changed since
    // the probe.
    if (count != probe.size) {
        log->Log(LogLevel::Error, fmt::format(L"Failed to read {}. Expected: {}, Actual: {}", path,
                                              probe.size, count));
        return report;
    }
    // Overwrites any folder the caller gave, so a script's relative send_file names resolve
    // against the file's own folder. The buffer stays alive until SendDataReporting returns, which
    // the OPL path needs because it points into that buffer.
    options.sourceFolder = FolderOf(path);
    return SendDataReporting(endpoint, buffer.data(), buffer.size(), log, options);
}

// When the absolute path cannot be formed, the parent of the path as given is used, which may be
// relative or empty.
std::wstring FolderOf(const std::wstring& path) {
    std::error_code ec;
    const std::filesystem::path file = common::ToFsPath(path);
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    return common::FromFsPath(ec ? file.parent_path() : absolute.parent_path());
}

bool SendData(const common::FULL_DEV_ENTRY& printer, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger) {
    return SendData(UsbEndpointOf(printer), data, length, logger);
}

namespace {
// An OPL stream: at least 4 well-formed commands whose lengths add up (in 32
// bits) to the whole buffer.
bool IsOplStream(const uint8_t* data, uint64_t length, uint32_t& commands, uint32_t& covered) {
    // The iterator stops at the first stray, unknown or truncated command, so any such byte leaves
    // the sum short of length; three complete commands covering the whole buffer still fail the
    // count test.
    uint32_t sum = 0;
    commands = 0;
    for (const OplCommand& c : OplCommands{data, length}) {
        sum += static_cast<uint32_t>(c.length);
        ++commands;
    }
    covered = sum;
    return sum == length && commands >= 4;
}
} // namespace

PreparedJob PrepareJob(const uint8_t* data, uint64_t length, const common::LoggerPtr& logger,
                       const common::DriverSettings* settings) {
    PrepareOptions options;
    options.settings = settings;
    return PrepareJob(data, length, logger, options);
}

// Each recogniser is tried in turn, and the first that takes the data decides the kind. A ZPL
// exception, or a recognised ZPL label without an image, ends the search instead of falling
// through to the bitmap step.
PreparedJob PrepareJob(const uint8_t* data, uint64_t length, const common::LoggerPtr& logger,
                       const PrepareOptions& options) {
    const common::LoggerPtr log = logger;
    const common::DriverSettings* settings = options.settings;
    // Why a recogniser refused the data, for -v; the product's rows stay as they are.
    const auto refused = [&](const std::wstring& why) {
        if (options.explain)
            log->Log(LogLevel::Info, L"    - " + why);
    };
    PreparedJob prepared;
    log->Log(LogLevel::Info, fmt::format(L"Processing {} bytes of data...", length));
    // The limit is checked here as well because callers may pass a buffer that did not come
    // through SendFile.
    if (data == nullptr || length == 0 || length > kSendFileLimit) {
        log->Log(LogLevel::Error, fmt::format(L"  * Bad input data: {:08X}-{}",
                                              reinterpret_cast<uintptr_t>(data), length));
        return prepared;
    }

    uint32_t commands = 0;
    uint32_t covered = 0;
    if (IsOplStream(data, length, commands, covered)) {
        log->Log(LogLevel::Info, fmt::format(L"  * Dispatching OPL file ({} commands, {} bytes total)",
                                             commands, length));
        prepared.kind = PreparedJob::Kind::Opl;
        // The OPL job is not copied: data points at the caller's buffer, which must outlive the
        // prepared job.
        prepared.data = data;
        prepared.size = length;
        return prepared;
    }

    refused(commands < 4
                ? fmt::format(L"not a command stream: {} well-formed commands, at least 4 wanted",
                              commands)
                : fmt::format(L"not a command stream: its commands cover {} of {} bytes", covered,
                              length));

    ZplConversion zpl;
    try {
        zpl = ConvertZplForSend(data, length, settings);
    } catch (const std::exception& e) {
        // Out of memory or no surface: the label cannot be drawn at all.
        log->Log(LogLevel::Error, fmt::format(L"  * ZPL conversion failed: {}", common::WidenBytes(e.what())));
        return prepared;
    }
    if (zpl.recognised) {
        prepared.skippedFields = std::move(zpl.skippedFields);
        if (!zpl.stream.empty() && zpl.width != 0 && zpl.height != 0) {
            log->Log(LogLevel::Info, fmt::format(L"  * Dispatching ZPL file ({}x{}, {} bytes total)",
                                                 zpl.width, zpl.height, length));
            prepared.kind = PreparedJob::Kind::Zpl;
            prepared.owned = std::move(zpl.stream);
            // data points into owned's buffer; moving the job keeps that buffer, but a copy of the
            // job would still point at the original's.
            prepared.data = prepared.owned.data();
            prepared.size = prepared.owned.size();
            prepared.width = zpl.width;
            prepared.height = zpl.height;
            return prepared;
        }
        log->Log(LogLevel::Error,
                 L"  * Input data was recognized as ZPL but no image was generated.");
        return prepared;
    }

    refused(L"not a ZPL label: no ZPL command in it");

    try {
        // ReadBitmap returns an empty job for a bitmap without pixels; that job is still
        // dispatched, and DispatchToPrinter then writes nothing.
        prepared.owned = ConvertBitmapForSend(data, length);
        log->Log(LogLevel::Info, L"  * Dispatching bitmap file");
        prepared.kind = PreparedJob::Kind::Bitmap;
        prepared.data = prepared.owned.data();
        prepared.size = prepared.owned.size();
        return prepared;
    } catch (const std::exception& e) {
        // Not a bitmap (or one that cannot be held): try the next kind without a row.
        refused(L"not a bitmap: " + common::WidenBytes(e.what()));
    }

    try {
        ParseScriptForSend(data, length, options.sourceFolder);
        log->Log(LogLevel::Info,
                 L"  * Inpud data was recognized as DSL but scripting support is not enabled yet");
        // Recognition only: no data or size is set, and SendDataReporting reports success without
        // sending.
        prepared.kind = PreparedJob::Kind::Script;
    } catch (const std::exception& e) {
        // Out of memory included: recognition must never take the program down.
        refused(L"not a script: " + common::WidenBytes(e.what()));
    }
    // Reached after the script step, whether or not it recognised the data.
    return prepared;
}

bool SendData(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger) {
    return SendData(endpoint, data, length, logger, PrepareOptions{});
}

bool SendData(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
              const common::LoggerPtr& logger, const PrepareOptions& options) {
    return SendDataReporting(endpoint, data, length, logger, options).ok;
}

SendReport SendDataReporting(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
                             const common::LoggerPtr& logger, const PrepareOptions& options) {
    const common::LoggerPtr log = logger;
    const PreparedJob prepared = PrepareJob(data, length, log, options);
    SendReport report;
    report.kind = prepared.kind;
    // Rejected leaves the report as constructed. The default branch covers the OPL, ZPL and bitmap
    // kinds, and written counts bytes only when the whole dispatch succeeded.
    switch (prepared.kind) {
    case PreparedJob::Kind::Rejected:
        break;
    case PreparedJob::Kind::Script:
        report.ok = true; // recognised; nothing is sent
        break;
    default:
        report.ok = DispatchToPrinter(endpoint, prepared.data, prepared.size, log);
        report.written = report.ok ? prepared.size : 0;
        break;
    }
    return report;
}

bool DispatchToPrinter(const PrinterEndpoint& endpoint, const uint8_t* data, uint64_t length,
                       const common::LoggerPtr& logger) {
    const common::LoggerPtr log = logger;
    try {
        // The lock is declared before the transport, so on return or on an exception the transport
        // object is destroyed before the lock is released. Any exception from these steps ends in
        // the catch below.
        PrinterSync lock(endpoint.lockKey, kLockTimeoutMs);
        std::unique_ptr<common::IPrinterComms> comms = OpenPrinterComms(endpoint);
        common::WaitUntilReady(*comms, kReadyAttempts, kReadyDelayMs);
        // An empty job still waits for readiness and closes, and it counts as sent.
        if (length != 0)
            comms->WriteAll(data, length, kJobWriteBudgetMs);
        comms->Close();
        return true; // the transport closes, then the lock is released
    } catch (const std::exception& e) {
        // Our own failures and the library's (out of memory) end the send alike.
        log->Log(LogLevel::Error,
                 fmt::format(L"File send failed: {}", common::WidenBytes(e.what())));
        return false;
    }
}

} // namespace orva
