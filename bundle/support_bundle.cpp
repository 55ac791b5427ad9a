/*
 * Builds the support bundle as a ZIP file. A Gatherer runs nine gathering steps in a fixed order.
 * Each step fills Gathered and logs a numbered row through KeepingLogger; a step that throws or
 * reports failures is noted and the later steps still run. WriteSupportBundle then writes the text
 * files with the user's profile folder redacted, the settings .reg bytes, one file per printer,
 * the copied crash dumps and driver logs, and last manifest.json. The manifest lists every entry's
 * size and SHA-256 as kept by BundleWriter. The optional progress callback gets the step index,
 * and during copying a byte fraction.
 */
#include "bundle/support_bundle.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "bundle/bundle_text.h"
#include "bundle/printer_probe.h"
#include "bundle/sha256.h"
#include "common/exception.h"
#include "common/file_path.h"
#include "common/file_time.h"
#include "common/model_table.h"
#include "common/text.h"
#include "common/version.h"
#include "comms/printer_sync.h"
#include "devices/device_enum.h"
#include "devices/network_printers.h"
#include "drivers/driver_catalog.h"
#include "logging/log_files.h"
#include "logging/log_folder.h"
#include "logging/zip_writer.h"

namespace orva::bundle {

namespace {
namespace fs = std::filesystem;
using common::LogLevel;
using common::ToUtf8;

// 100 << 20 is 104,857,600 bytes (100 MiB); a log folder holding more raises a problem in the
// summary.
constexpr uint64_t kLogFolderLimit = 100ull << 20; // a folder above this is a problem
// 24 × 30 hours: a dump modified less than 30 days before options.now counts as recent.
constexpr auto kRecentDump = std::chrono::hours(24 * 30);
// zlib level of the bundle: the log archive's, for the same reason (hundreds
// of MB of driver logs are packed while the user waits).
constexpr int kBundleLevel = kLogArchiveLevel;

// The position in this array is the step number. Run, Skip and Fail index it with the numbers All
// passes, and the last entry is the writing phase, so adding or moving a step means changing each
// of those indices. kStepCount is 10, which the rows print as "[n/10]".
const wchar_t* const kSteps[] = {L"Machine facts",     L"Print spooler",   L"Printer inventory",
                                 L"Driver catalog",    L"Driver settings", L"Driver logs",
                                 L"Crash dumps",       L"Printer replies", L"Operational log",
                                 L"Writing the bundle"};
constexpr size_t kStepCount = std::size(kSteps);

FILETIME ToFileTime(std::chrono::system_clock::time_point time) {
    // 100-ns ticks since 1601-01-01; the system clock counts from 1970.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
            time.time_since_epoch())
            .count() +
        116444736000000000LL;
    // The 64-bit tick count is split into the low and high 32-bit halves that FILETIME holds.
    return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

std::chrono::system_clock::time_point FromFileTime(const FILETIME& time) {
    // The inverse of ToFileTime: the halves are joined back into one signed count and rebased from
    // 1601 to 1970 before the tick width is converted.
    const int64_t ticks =
        (int64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) - 116444736000000000LL;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<int64_t, std::ratio<1, 10000000>>(ticks)));
}

std::string Utc(std::chrono::system_clock::time_point time) {
    return ToUtf8(common::FormatFileTime(ToFileTime(time))) + " UTC";
}

// The exception's text is widened from its raw bytes, so a message in any encoding still yields a
// row.
std::wstring Widen(const std::exception& e) {
    return common::WidenBytes(e.what());
}

std::string Mb(uint64_t bytes) {
    // The divisor is 1024², so 157,286,400 bytes gives "150.0 MB".
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string Uptime(uint64_t seconds) {
    // 93,784 seconds gives "1 d 2 h 3 min". Hours are taken modulo a day and minutes modulo an
    // hour; seconds are dropped.
    return fmt::format("{} d {} h {} min", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60);
}

// A name for a file in the bundle: what a ZIP tool on any system can unpack.
std::string SafeName(std::wstring_view name) {
    std::string safe;
    // Each UTF-16 unit becomes one char, so a non-ASCII letter or a space becomes '_': L"Büro PC"
    // gives "B_ro_PC".
    for (wchar_t c : name)
        safe.push_back((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                               (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'_'
                           ? static_cast<char>(c)
                           : '_');
    // An empty name becomes "_", so no entry is left with an empty name.
    return safe.empty() ? "_" : safe;
}

// Tees the bundle's rows into the run's logger and keeps them, so that a run
// without an operational log of its own still gets one.
class KeepingLogger {
  public:
    explicit KeepingLogger(common::LoggerPtr inner) : inner_(std::move(inner)) {}
    // The inner logger may be null; the row is kept either way, prefixed with its UTC time and the
    // level name padded to 7 characters.
    void Log(LogLevel level, const std::wstring& text) {
        if (inner_)
            inner_->Log(level, text);
        // The mutex guards rows_, so Log and Rows may be called from different threads.
        std::lock_guard<std::mutex> lock(mutex_);
        rows_ +=
            fmt::format(L"{}  {:<7} {}\n", common::FromUtf8(Utc(std::chrono::system_clock::now())),
                        common::LogLevelName(level), text);
    }
    std::wstring Rows() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rows_;
    }

  private:
    common::LoggerPtr inner_;
    mutable std::mutex mutex_;
    std::wstring rows_;
};

// known stays false when the Spooler step is skipped or fails; the summary then shows "not known".
struct SpoolerState {
    bool known = false;
    bool running = false;
    std::string text;
};

// available becomes true as soon as the Drivers step runs, even if every part fails. errors is an
// ordered map, so drivers.json lists the unreadable parts sorted by name.
struct Catalog {
    bool available = false;
    std::vector<common::DRVSTORE_PACKAGE> packages;
    std::vector<common::DRVSTORE_DEVICE> devices;
    std::vector<common::SpoolerDriver> spoolerDrivers; // the maker's
    common::DriverFolders folders;
    std::wstring system32Version, spoolerCacheVersion;
    // Which of the driver's file names lie in each cache folder.
    std::vector<std::wstring> system32Files, spoolerCacheFiles;
    std::map<std::string, std::string> errors; // part -> why it could not be read
};

struct CopiedFile {
    std::string name;  // in the bundle
    std::wstring path; // on disk
    // The size from the listing, used for the progress total and the contents line; the manifest
    // records what was really copied.
    uint64_t size = 0; // as listed
    FILETIME modified{};
};

// complete is false only for a file whose reading failed partway; its size and hash then cover
// just the bytes copied.
struct ManifestEntry {
    std::string name;
    uint64_t size;
    std::string sha256;
    bool complete = true;
};

// Everything gathered before the first byte is written.
struct Gathered {
    MachineFacts machine;
    SpoolerState spooler;
    bool inventoryRead = false;
    common::TmFullDevList inventory;
    Catalog catalog;
    // Already UTF-16LE with its byte-order mark, ready to be stored as they are.
    std::vector<uint8_t> settingsReg;
    std::vector<CopiedFile> logs;
    uint64_t logBytes = 0;
    std::vector<CopiedFile> dumps;
    size_t recentDumps = 0;
    std::vector<std::pair<std::string, std::string>> printers; // file name, text
    std::string printerSummary;
    std::string operationalLog;
    std::vector<std::wstring> failures;
    std::vector<std::wstring> skipped;
    // Each problem goes into the summary with its advice; only the problem text reaches
    // BundleResult.
    std::vector<std::pair<std::wstring, std::wstring>> problems; // problem, advice
};

std::string PackageJson(const common::DRVSTORE_PACKAGE& p) {
    return fmt::format(
        R"({{"packageName": {}, "signedBy": {}, "catalogFile": {}, "infName": {}, )"
        R"("originalInf": {}, "installedFrom": {}, "installDate": {}, "driverDate": {}, )"
        R"("driverVersion": {}}})",
        JsonString(p.packageName), JsonString(p.signedBy), JsonString(p.catalogFile),
        JsonString(p.infName), JsonString(p.originalInf), JsonString(p.installedFrom),
        JsonString(p.installDateText), JsonString(p.driverDateText),
        JsonString(p.driverVersionText));
}

std::string DriversJson(const Catalog& c) {
    // Without a catalog the object only gives the reason. Otherwise each list puts a separator
    // before every element after the first, so an empty list prints "[]".
    if (!c.available)
        return "{\"available\": false, \"reason\": \"no print spooler or driver store on this "
               "system (Windows only)\"}\n";
    std::string packages, devices, drivers, errors;
    for (const auto& p : c.packages)
        packages += (packages.empty() ? "\n    " : ",\n    ") + PackageJson(p);
    for (const auto& d : c.devices)
        devices +=
            fmt::format(R"({}{{"matchingDeviceId": {}, "infPath": {}, "instanceId": {}}})",
                        devices.empty() ? "\n    " : ",\n    ", JsonString(d.matchingDeviceId),
                        JsonString(d.infPath), JsonString(d.instanceId));
    for (const auto& d : c.spoolerDrivers)
        drivers += fmt::format(
            R"({}{{"name": {}, "hardwareId": {}, "infPath": {}, "driverDate": {}, "driverVersion": {}}})",
            drivers.empty() ? "\n    " : ",\n    ", JsonString(d.name), JsonString(d.hardwareId),
            JsonString(d.infPath), JsonString(common::FormatFileTime(d.driverDate)),
            JsonString(common::FourPartVersion(d.driverVersion)));
    // Joins the file names into a JSON array, e.g. ["a.dll", "b.dll"], or [] for none.
    const auto names = [](const std::vector<std::wstring>& files) {
        std::string list;
        for (const std::wstring& f : files)
            list += (list.empty() ? "" : ", ") + JsonString(f);
        return "[" + list + "]";
    };
    for (const auto& [part, why] : c.errors)
        errors +=
            fmt::format("{}{}: {}", errors.empty() ? "" : ", ", JsonString(part), JsonString(why));
    return fmt::format(
        "{{\"available\": true,\n  \"driverStorePackages\": [{}],\n"
        "  \"driverStoreDevices\": [{}],\n  \"spoolerDrivers\": [{}],\n"
        "  \"caches\": {{\"system32\": {{\"folder\": {}, \"driverVersion\": {}, "
        "\"files\": {}}},\n    \"spooler\": {{\"folder\": {}, \"driverVersion\": {}, "
        "\"files\": {}}}}},\n"
        "  \"errors\": {{{}}}\n}}\n",
        packages, devices, drivers, JsonString(c.folders.systemFolder),
        JsonString(c.system32Version), names(c.system32Files),
        JsonString(c.folders.spoolerCacheFolder), JsonString(c.spoolerCacheVersion),
        names(c.spoolerCacheFiles), errors);
}

// The steps that gather. Each returns the text of its row; a failure throws,
// or is added to g.failures by the step itself when the step goes on.
class Gatherer {
  public:
    Gatherer(const BundleSources& sources, const BundleOptions& options, KeepingLogger& log,
             const BundleProgress& progress, Gathered& g)
        : s_(sources), o_(options), log_(log), progress_(progress), g_(g) {}

    // Reports progress 0 for the step, then sorts the outcome by what the body left behind.
    // Failures added by the body make the row an Error that lists them. A new Skip makes it Info,
    // and otherwise it is Success with the body's text. An exception becomes one failure for the
    // whole step.
    void Run(size_t step, const std::function<std::wstring()>& body) {
        if (progress_)
            progress_(step, kStepCount, 0.0);
        // Only the entries added during this step are looked at, so earlier steps' failures do not
        // colour this row.
        const size_t failuresBefore = g_.failures.size();
        const size_t skippedBefore = g_.skipped.size();
        const std::wstring prefix = fmt::format(L"[{}/{}] {}", step + 1, kStepCount, kSteps[step]);
        try {
            const std::wstring row = body();
            if (g_.failures.size() > failuresBefore) {
                std::wstring why;
                // A failure "Driver catalog: caches: access denied" is logged as "caches: access
                // denied"; one with any other prefix is kept whole.
                const std::wstring own = std::wstring(kSteps[step]) + L": ";
                for (size_t i = failuresBefore; i < g_.failures.size(); ++i)
                    why += (why.empty() ? L"" : L"; ") + (g_.failures[i].rfind(own, 0) == 0
                                                              ? g_.failures[i].substr(own.size())
                                                              : g_.failures[i]);
                log_.Log(LogLevel::Error, fmt::format(L"{}: failed in part: {}", prefix, why));
            } else {
                log_.Log(g_.skipped.size() > skippedBefore ? LogLevel::Info : LogLevel::Success,
                         fmt::format(L"{}: {}", prefix, row));
            }
        } catch (const std::exception& e) {
            // The step name, not the numbered prefix, starts the failure so it reads the same in
            // the summary and in the result.
            g_.failures.push_back(fmt::format(L"{}: {}", kSteps[step], Widen(e)));
            log_.Log(LogLevel::Error, fmt::format(L"{}: failed: {}", prefix, Widen(e)));
        }
    }

    void Fail(size_t step, const std::wstring& why) {
        g_.failures.push_back(fmt::format(L"{}: {}", kSteps[step], why));
    }

    // The returned text becomes the step's row, so a skipped step is logged as "not collected:
    // ..." at Info.
    std::wstring Skip(size_t step, const std::wstring& why) {
        g_.skipped.push_back(fmt::format(L"{}: {}", kSteps[step], why));
        return L"not collected: " + why;
    }

    // The order matters: Printers reads g_.inventory, which Inventory fills, and Machine fills the
    // profile folder that writing needs. Each Run happens even when an earlier step failed.
    void All() {
        Run(0, [&] { return Machine(); });
        Run(1, [&] { return Spooler(); });
        Run(2, [&] { return Inventory(); });
        Run(3, [&] { return Drivers(); });
        Run(4, [&] { return Settings(); });
        Run(5, [&] { return Logs(); });
        Run(6, [&] { return Dumps(); });
        Run(7, [&] { return Printers(); });
        // Taken last, so that it holds the rows of the steps before it.
        Run(8, [&] {
            // A supplied operational log takes precedence; otherwise the rows this run's logger
            // kept so far are used.
            g_.operationalLog = ToUtf8(s_.operationalLog ? s_.operationalLog() : log_.Rows());
            return fmt::format(L"{} bytes", g_.operationalLog.size());
        });
    }

  private:
    std::wstring Machine() {
        if (!s_.machine)
            throw common::Exception("no source");
        g_.machine = s_.machine();
        const MachineFacts& m = g_.machine;
        return fmt::format(L"{} {} ({}), {}", m.osName, m.osVersion, m.osBuild,
                           m.is64Bit ? L"64-bit" : L"32-bit");
    }

    std::wstring Spooler() {
        if (s_.drivers == nullptr)
            return Skip(1, L"no print spooler on this system");
        common::IDriverSystem& sys = *s_.drivers;
        const common::SysHandle manager = sys.ScmOpenManager();
        // A handle of 0 means the open failed.
        if (manager == 0)
            throw common::Exception("the service control manager cannot be opened");
        const common::SysHandle service =
            sys.ScmOpenService(manager, L"Spooler", common::svc::QueryStatus);
        common::ServiceStatus status;
        // The service handle is closed whether or not its status was read, and the manager after
        // it, so neither is left open when the step throws.
        const bool read = service != 0 && sys.ScmQueryStatus(service, status);
        if (service != 0)
            sys.ScmClose(service);
        sys.ScmClose(manager);
        if (!read)
            throw common::Exception("the Spooler service's state cannot be read");
        g_.spooler.known = true;
        g_.spooler.running = status.currentState == common::svc::Running;
        static const char* const kStates[] = {"unknown",       "stopped", "start pending",
                                              "stop pending",  "running", "continue pending",
                                              "pause pending", "paused"};
        // The state value indexes kStates, so 1 reads "stopped" and 4 "running"; any value from 8
        // up reads "unknown".
        g_.spooler.text =
            status.currentState < std::size(kStates) ? kStates[status.currentState] : "unknown";
        if (!g_.spooler.running)
            g_.problems.push_back(
                {fmt::format(L"The print spooler is {}.", common::FromUtf8(g_.spooler.text)),
                 L"Restart it (\"Restart Spooler\" on the Printers page, or: tm7xx spooler "
                 L"restart); nothing prints "
                 L"without it."});
        return common::FromUtf8(g_.spooler.text);
    }

    std::wstring Inventory() {
        if (!s_.inventory)
            throw common::Exception("no source");
        // askPrinters also decides whether the source asks online printers for their firmware,
        // which inventory.json then shows.
        g_.inventory = s_.inventory(o_.askPrinters);
        g_.inventoryRead = true;
        for (const auto& [key, e] : g_.inventory) {
            const std::wstring name(e.DisplayName());
            if (!e.IsOnline())
                g_.problems.push_back(
                    {fmt::format(L"Printer '{}' is offline.", name),
                     L"Connect it and switch it on; if it is gone for good, remove it with "
                     L"Uninstall in its menu on the Printers page."});
            // One problem is added for each queue, not each printer, whose printer entry has no
            // driver version.
            for (const common::PRN_ENTRY& p : e.printers)
                for (const common::PQ_DEV_INFO& q : p.queues)
                    if (p.printer.driverVersion.empty())
                        g_.problems.push_back(
                            {fmt::format(L"Print queue '{}' has no driver.", q.name),
                             L"Install the printer driver (\"Install Driver...\" on the Drivers "
                             L"page, or: "
                             L"tm7xx drivers "
                             L"install INF), then reconnect the printer."});
        }
        return fmt::format(L"{} printer{}", g_.inventory.size(),
                           g_.inventory.size() == 1 ? L"" : L"s");
    }

    std::wstring Drivers() {
        if (s_.drivers == nullptr)
            return Skip(3, L"no driver store or print spooler on this system");
        common::IDriverSystem& sys = *s_.drivers;
        Catalog& c = g_.catalog;
        c.available = true;
        // Each part runs on its own. An exception is stored under the part's name for drivers.json
        // and added as a failure of this step, and the next part still runs.
        const auto part = [&](const char* name, const std::function<void()>& read) {
            try {
                read();
            } catch (const std::exception& e) {
                c.errors[name] = e.what();
                Fail(3, fmt::format(L"{}: {}", common::FromUtf8(name), Widen(e)));
            }
        };
        part("driverStorePackages", [&] { c.packages = common::GetDriverStorePackages(sys); });
        part("driverStoreDevices", [&] { c.devices = common::GetDriverStoreDevices(sys); });
        part("spoolerDrivers", [&] {
            for (const common::SpoolerDriver& d : sys.SpoolEnumDrivers())
                if (common::IsSupportedSpoolerDriver(d))
                    c.spoolerDrivers.push_back(d);
        });
        part("caches", [&] {
            c.folders = common::GetDriverFolders(sys);
            c.system32Version = common::DriverDllVersion(sys, c.folders.systemFolder);
            c.spoolerCacheVersion = common::DriverDllVersion(sys, c.folders.spoolerCacheFolder);
            // Every driver file name is checked in both cache folders; a lookup error counts the
            // same as a missing file.
            for (const std::wstring_view name : common::DriverFileNames)
                for (auto [folder, found] :
                     {std::pair{&c.folders.systemFolder, &c.system32Files},
                      std::pair{&c.folders.spoolerCacheFolder, &c.spoolerCacheFiles}}) {
                    bool exists = false;
                    if (sys.FileExists(common::JoinPath(*folder, name), exists) == 0 && exists)
                        found->emplace_back(name);
                }
        });
        // An empty version or "Not found" is no version, so a mismatch is reported only when both
        // caches hold a readable version and the two differ.
        const std::wstring notFound = L"Not found";
        if (!c.system32Version.empty() && !c.spoolerCacheVersion.empty() &&
            c.system32Version != notFound && c.spoolerCacheVersion != notFound &&
            c.system32Version != c.spoolerCacheVersion)
            g_.problems.push_back(
                {fmt::format(L"Two driver versions in the caches: {} in System32, {} in the "
                             L"spooler's folder.",
                             c.system32Version, c.spoolerCacheVersion),
                 L"Remove the driver completely (\"Delete Drivers\" on the Drivers page, or: tm7xx "
                 L"drivers remove) and install one "
                 L"version again."});
        // Raised only when the spooler's driver list was actually read; after an error there an
        // empty list would wrongly look like a missing driver.
        if (!c.packages.empty() && c.spoolerDrivers.empty() && !c.errors.count("spoolerDrivers"))
            g_.problems.push_back(
                {L"A driver package is in the driver store, but the spooler has no driver of it.",
                 L"Install the driver again from its INF (\"Install Driver...\" on the Drivers "
                 L"page, "
                 L"or: tm7xx drivers "
                 L"install INF), or remove the stale package."});
        return fmt::format(L"{} package{}, {} spooler driver{}", c.packages.size(),
                           c.packages.size() == 1 ? L"" : L"s", c.spoolerDrivers.size(),
                           c.spoolerDrivers.size() == 1 ? L"" : L"s");
    }

    std::wstring Settings() {
        if (!s_.settings)
            throw common::Exception("no source");
        const common::DriverSettings settings = s_.settings();
        g_.settingsReg = RegFileBytes(SettingsRegText(settings));
        size_t set = 0;
        for (const common::DriverSettingField& field : common::DriverSettingFields())
            set += field.Get(settings).has_value() ? 1 : 0;
        return fmt::format(L"{} of {} options set", set, common::DriverSettingFields().size());
    }

    std::wstring Logs() {
        if (s_.logFolder.empty())
            return Skip(5, L"no driver log folder is known on this system");
        std::vector<LogFileEntry> files;
        // When listing fails, a missing folder is a skip, while an existing folder that cannot be
        // read is a failure of the step.
        if (!ListLogFiles(s_.logFolder, files)) {
            std::error_code ec;
            if (!fs::exists(common::ToFsPath(s_.logFolder), ec))
                return Skip(
                    5, fmt::format(L"the driver's log folder {} does not exist", s_.logFolder));
            throw common::Exception(
                fmt::format("the log folder {} cannot be read", ToUtf8(s_.logFolder)));
        }
        const fs::path root = common::ToFsPath(s_.logFolder);
        for (const LogFileEntry& f : files) {
            // Each log keeps its path relative to the folder under "logs/"; its path on disk is
            // the folder joined with that relative path.
            g_.logs.push_back({"logs/" + ToUtf8(f.relative),
                               common::FromFsPath(root / common::ToFsPath(f.relative)), f.size,
                               f.modified});
            g_.logBytes += f.size;
        }
        if (g_.logBytes > kLogFolderLimit)
            g_.problems.push_back(
                {fmt::format(L"The driver's log folder holds {}.",
                             common::FromUtf8(Mb(g_.logBytes))),
                 L"Turn the driver's debug logging off (\"Enable Debug\" on the Settings page) and "
                 L"press \"Clear Logs\" on the Logs page once this bundle is sent."});
        return fmt::format(L"{} file{}, {}", files.size(), files.size() == 1 ? L"" : L"s",
                           common::FromUtf8(Mb(g_.logBytes)));
    }

    std::wstring Dumps() {
        if (s_.crashDumpFolder.empty())
            return Skip(6, L"the program's folder is not known");
        std::error_code ec;
        std::vector<CopiedFile> found;
        // An error of the iteration itself ends the loop and is thrown after it; an error reading
        // a single entry's type only skips that entry.
        for (fs::directory_iterator it(common::ToFsPath(s_.crashDumpFolder), ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError))
                continue;
            const std::wstring name = common::FromFsPath(it->path().filename());
            // Our dumps are named after the program: "TM7xxGUtil.exe-<time>.dmp".
            if (name.size() < 4 || !common::EqualsNoCase(name.substr(name.size() - 4), L".dmp") ||
                common::FindNoCase(name, L".exe-") == std::wstring::npos)
                continue;
            CopiedFile dump{"crash-dumps/" + SafeName(name), common::FromFsPath(it->path()), 0, {}};
            std::error_code sizeError;
            dump.size = it->file_size(sizeError);
            FILETIME created{};
            // Only the modification time is kept; the creation time is read and dropped.
            ReadFileTimes(dump.path, created, dump.modified);
            found.push_back(std::move(dump));
        }
        if (ec)
            throw common::Exception(fmt::format("the folder {} cannot be read: {}",
                                                ToUtf8(s_.crashDumpFolder), ec.message()));
        // Sorting by bundle name gives the dumps a stable order in the archive and the summary.
        std::sort(found.begin(), found.end(),
                  [](const CopiedFile& a, const CopiedFile& b) { return a.name < b.name; });
        for (const CopiedFile& d : found)
            if (o_.now - FromFileTime(d.modified) < kRecentDump)
                ++g_.recentDumps;
        if (g_.recentDumps > 0)
            g_.problems.push_back(
                {fmt::format(L"{} crash dump{} of this program in the last 30 days.",
                             g_.recentDumps, g_.recentDumps == 1 ? L"" : L"s"),
                 L"Send this bundle to support: the dumps (crash-dumps/) show where it failed."});
        // The dumps are stored only after the folder was read without error, so a failed scan
        // leaves g_.dumps empty.
        g_.dumps = std::move(found);
        return fmt::format(L"{} dump{}", g_.dumps.size(), g_.dumps.size() == 1 ? L"" : L"s");
    }

    std::wstring Printers() {
        if (!o_.askPrinters)
            return Skip(7, L"printers were not asked (--no-printers)");
        std::vector<BundlePrinter> printers;
        // Inventory printers come first as USB endpoints (tcpPort 0), then the extra printers,
        // then the listed network printers.
        for (const auto& [key, e] : g_.inventory)
            if (e.IsOnline() && !e.devicePath.empty())
                printers.push_back(
                    {std::wstring(e.DisplayName()),
                     PrinterEndpoint{e.model, e.devicePath, 0, std::wstring(e.DisplayName())}});
        printers.insert(printers.end(), s_.extraPrinters.begin(), s_.extraPrinters.end());
        // Index where the listed network printers will start: a printer from here on that cannot
        // be reached counts as a problem, not a failure.
        size_t listedFrom = printers.size();
        if (s_.listedPrinters) {
            try {
                for (BundlePrinter& p : s_.listedPrinters()) {
                    // A listed printer is dropped when one already collected has the same port and
                    // address.
                    const bool named =
                        std::any_of(printers.begin(), printers.end(), [&](const BundlePrinter& q) {
                            return q.endpoint.tcpPort == p.endpoint.tcpPort &&
                                   q.endpoint.address == p.endpoint.address;
                        });
                    if (!named)
                        printers.push_back(std::move(p));
                }
            } catch (const std::exception& e) {
                // A failing list source fails only this part; the printers already collected are
                // still asked.
                Fail(7, fmt::format(L"the network printer list could not be read: {}",
                                    common::FromUtf8(e.what())));
            }
        }
        std::set<std::string> names;
        size_t answered = 0;
        for (const BundlePrinter& p : printers) {
            std::string file = "printers/" + SafeName(p.name);
            // Names are made unique before ".txt" is added: two printers named "TM 720" give
            // printers/TM_720.txt and printers/TM_720-2.txt.
            for (int n = 2; !names.insert(file).second; ++n)
                file = fmt::format("printers/{}-{}", SafeName(p.name), n);
            file += ".txt";
            // "TCP host:port" for a network printer and "USB path" otherwise. The problem text
            // below cuts off the 4-character "TCP " prefix.
            const std::string where =
                p.endpoint.tcpPort != 0
                    ? fmt::format("TCP {}:{}", ToUtf8(p.endpoint.address), p.endpoint.tcpPort)
                    : "USB " + ToUtf8(p.endpoint.address);
            std::string text =
                fmt::format("Printer:  {}\nModel:    {} ({})\nEndpoint: {}\n\n", ToUtf8(p.name),
                            p.endpoint.model, ModelName(p.endpoint.model), where);
            std::vector<std::string> failures;
            try {
                // The lock is held while the transport is opened and all three requests run, so
                // other users of the same printer wait, up to kLockTimeoutMs.
                PrinterSync lock(p.endpoint.lockKey, kLockTimeoutMs);
                // A supplied openPrinter replaces the real transport.
                auto comms =
                    s_.openPrinter ? s_.openPrinter(p.endpoint) : OpenPrinterComms(p.endpoint);
                PrinterReplies replies = AskPrinterReplies(*comms);
                comms->Close();
                text += replies.text;
                failures = std::move(replies.failures);
            } catch (const std::exception& e) {
                text += fmt::format("The printer could not be reached: {}\n", e.what());
                // The printer's position in the vector tells where it came from.
                if (&p - printers.data() >= static_cast<std::ptrdiff_t>(listedFrom)) {
                    // A listed network printer may simply be switched off.
                    g_.problems.push_back(
                        {fmt::format(L"The network printer {} does not answer at {}.", p.name,
                                     common::FromUtf8(where.substr(4))),
                         L"Check that it is on and on the network, or correct its address "
                         L"(tm7xx printers add NAME HOST[:PORT] replaces it)."});
                    // An unreachable listed printer is only reported as a problem, and its file is
                    // still written. It neither counts as answered nor fails the step.
                    g_.printerSummary +=
                        fmt::format("  {:<24} {}  does not answer\n", ToUtf8(p.name), where);
                    g_.printers.push_back({file, std::move(text)});
                    continue;
                }
                failures.push_back(e.what());
            }
            // Each failed request, or the connection error of an inventory or extra printer,
            // becomes a failure of this step. A printer counts as answered only when it has none.
            for (const std::string& f : failures)
                Fail(7, fmt::format(L"{}: {}", p.name, common::FromUtf8(f)));
            if (failures.empty())
                ++answered;
            g_.printerSummary +=
                fmt::format("  {:<24} {}  {}\n", ToUtf8(p.name), where,
                            failures.empty() ? "answered" : "did not answer every request");
            g_.printers.push_back({file, std::move(text)});
        }
        // The total counts every printer asked, the unreachable listed ones included.
        return fmt::format(L"{} of {} answered", answered, printers.size());
    }

    static std::string ModelName(int model) {
        const common::ModelRow* row = common::FindModel(model);
        return row ? ToUtf8(row->displayName) : "unknown model";
    }

    const BundleSources& s_;
    const BundleOptions& o_;
    KeepingLogger& log_;
    const BundleProgress& progress_;
    Gathered& g_;
};

// The printer node's driver: its version and date, else what drives the USB
// interface (Linux: the kernel driver).
std::string DriverLine(const common::FULL_DEV_ENTRY& e) {
    const common::PRN_ENTRY* primary = e.PrimaryPrinter();
    // With a driver version the line is the description, if any, followed by the driver text or
    // else the version itself. Without a primary printer, the USB interface's service is shown;
    // otherwise "none".
    if (primary != nullptr && !primary->printer.driverVersion.empty())
        return (primary->printer.description.empty()
                    ? std::string()
                    : ToUtf8(primary->printer.description) + ", ") +
               ToUtf8(e.driverText.empty() ? primary->printer.driverVersion : e.driverText);
    if (primary == nullptr && !e.service.empty())
        return ToUtf8(e.service) + " (kernel driver)";
    return "none";
}

// Builds the summary page in sections: the header, machine, printers with the asked printers'
// outcomes, problems with advice, failed and skipped steps, and the list of contents.
std::string Summary(const Gathered& g, const BundleOptions& options,
                    const std::vector<std::string>& contents) {
    const MachineFacts& m = g.machine;
    std::string t;
    t += "TM7xx support bundle\n====================\n\n";
    t += fmt::format("Made:          {}\nUtility:       TM7xx support utility {}\n\n",
                     Utc(options.now), common::ProgramVersion());
    t += "Machine\n-------\n";
    t += fmt::format("Name:          {}\nSystem:        {} {} (build {})\nArchitecture:  {}\n"
                     "Locale:        {}\nTime zone:     {}\nUptime:        {}\n",
                     ToUtf8(m.machineName), ToUtf8(m.osName), ToUtf8(m.osVersion),
                     ToUtf8(m.osBuild), m.is64Bit ? "64-bit" : "32-bit", ToUtf8(m.locale),
                     ToUtf8(m.timeZone), Uptime(m.uptimeSeconds));
    // text is filled only when known is set, so an unknown spooler never shows an empty state.
    t += fmt::format("Print spooler: {}\n\n", g.spooler.known ? g.spooler.text : "not known");

    t += "Printers\n--------\n";
    // Tells an inventory that could not be read apart from one that was read and is empty.
    if (!g.inventoryRead)
        t += "(the inventory could not be read)\n";
    else if (g.inventory.empty())
        t += "No supported printers on this machine.\n";
    for (const auto& [key, e] : g.inventory) {
        std::string queues;
        for (const common::PRN_ENTRY& p : e.printers)
            for (const common::PQ_DEV_INFO& q : p.queues)
                queues += (queues.empty() ? "" : ", ") + ToUtf8(q.name);
        const common::ModelRow* row = common::FindModel(e.model);
        t += fmt::format("{}\n  model:    {}\n  firmware: {}\n  driver:   {}\n  queue:    {}\n"
                         "  state:    {}{}\n",
                         ToUtf8(e.DisplayName()), row ? ToUtf8(row->displayName) : "unknown",
                         e.firmwareVersion.empty() ? "-" : ToUtf8(e.firmwareVersion), DriverLine(e),
                         queues.empty() ? "none" : queues, e.IsOnline() ? "online" : "offline",
                         e.hasProblem ? ", the device reports a problem" : "");
    }
    if (!g.printerSummary.empty())
        t += "\nAsked for status, version and network configuration:\n" + g.printerSummary;
    t += "\n";

    t += fmt::format("Problems found ({})\n-----------------\n", g.problems.size());
    if (g.problems.empty())
        t += "None.\n";
    for (const auto& [problem, advice] : g.problems)
        t += fmt::format("* {}\n  What to do: {}\n", ToUtf8(problem), ToUtf8(advice));
    t += "\n";

    t += fmt::format("Steps that failed ({})\n--------------------\n", g.failures.size());
    if (g.failures.empty())
        t += "None.\n";
    for (const std::wstring& f : g.failures)
        t += "* " + ToUtf8(f) + "\n";
    // Skipped steps are listed under the same heading with a "-" bullet, but the count in the
    // heading covers failures only.
    for (const std::wstring& s : g.skipped)
        t += "- not collected: " + ToUtf8(s) + "\n";
    t += "\n";

    t += "What this bundle holds\n----------------------\n";
    t += "Nothing else is in it: no environment variables, and the user's profile folder is\n"
         "written as %USERPROFILE% in every text file. Crash dumps are memory images of this\n"
         "program; the driver's log files are copied as the driver wrote them.\n";
    // contents is passed in already made, so it must list the entries in the order they are
    // written. manifest.json is added here because it is written last of all.
    for (const std::string& name : contents)
        t += "  " + name + "\n";
    t += "  manifest.json       every file with its size and SHA-256\n";
    return t;
}

std::string ManifestJson(const std::vector<ManifestEntry>& entries,
                         const std::vector<std::wstring>& notCopied) {
    std::string files, missing;
    // An entry gets "complete": false only when its copy stopped partway. notCopied holds the
    // "name: reason" texts of files left out or cut short.
    for (const ManifestEntry& e : entries)
        files += fmt::format(R"({}    {{"name": {}, "size": {}, "sha256": "{}"{}}})",
                             files.empty() ? "\n" : ",\n", JsonString(e.name), e.size, e.sha256,
                             e.complete ? "" : ", \"complete\": false");
    for (const std::wstring& n : notCopied)
        missing += (missing.empty() ? "" : ", ") + JsonString(n);
    return fmt::format("{{\n  \"files\": [{}\n  ],\n  \"notCopied\": [{}]\n}}\n", files, missing);
}

// Writes entries and keeps their sizes and hashes for the manifest.
class BundleWriter {
  public:
    // now is the one modification time given to every entry written from memory.
    BundleWriter(ZipWriter& zip, FILETIME now) : zip_(zip), now_(now) {}

    void Text(const std::string& name, const std::string& text) {
        Bytes(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // The hash covers the uncompressed bytes, the same ones a customer gets back by unpacking, so
    // the manifest can be checked file by file.
    void Bytes(const std::string& name, const uint8_t* data, size_t size) {
        Sha256 hash;
        zip_.BeginFile(name, now_);
        zip_.WriteFileData(data, size);
        hash.Update(data, size);
        zip_.EndFile();
        entries_.push_back({name, size, hash.FinishHex()});
    }
    // A file copied from disk. A file that cannot be opened is left out (false,
    // with the reason); one that fails while it is read stays in, marked
    // incomplete in the manifest.
    bool Copy(const CopiedFile& file, std::vector<uint8_t>& buffer, std::wstring& why,
              const std::function<void(uint64_t)>& moved) {
        SharedReadFile input;
        try {
            input.Open(file.path);
        } catch (const std::exception& e) {
            why = Widen(e);
            return false;
        }
        Sha256 hash;
        uint64_t size = 0;
        bool complete = true;
        // A copied entry keeps the source file's own modification time, not the bundle's.
        zip_.BeginFile(file.name, input.ModifiedTime());
        for (;;) {
            size_t got = 0;
            try {
                got = input.Read(buffer.data(), buffer.size());
            } catch (const std::exception& e) {
                why = Widen(e);
                complete = false;
                break;
            }
            // A read of 0 bytes ends the file.
            if (got == 0)
                break;
            zip_.WriteFileData(buffer.data(), got);
            hash.Update(buffer.data(), got);
            size += got;
            // Every chunk is reported, so the caller can show a byte fraction across all copied
            // files.
            moved(got);
        }
        zip_.EndFile();
        // A read error still closes the entry properly and records it, marked incomplete.
        entries_.push_back({file.name, size, hash.FinishHex(), complete});
        return complete;
    }
    const std::vector<ManifestEntry>& entries() const { return entries_; }

  private:
    ZipWriter& zip_;
    FILETIME now_;
    std::vector<ManifestEntry> entries_;
};
} // namespace

namespace detail {
// The platform's part (support_bundle_win32.cpp, support_bundle_posix.cpp).
common::IDriverSystem* MachineDriverSystem();
std::wstring ProgramFolder();
} // namespace detail

BundleSources MachineBundleSources() {
    BundleSources s;
    s.machine = ReadMachineFacts;
    s.drivers = detail::MachineDriverSystem();
    // Firmware is asked only of online devices with a device path, and only when the caller wants
    // it.
    s.inventory = [](bool askFirmware) {
        common::TmFullDevList list = common::Printers::GetAllDevices(false);
        if (askFirmware)
            for (auto& [key, entry] : list)
                if (entry.IsOnline() && !entry.devicePath.empty())
                    entry.QueryFirmwareVersion();
        return list;
    };
    s.settings = [] {
        common::DriverSettings settings;
        common::Load(settings);
        return settings;
    };
    s.logFolder = DefaultLogFolder();
    s.crashDumpFolder = detail::ProgramFolder();
    s.listedPrinters = [] {
        std::vector<BundlePrinter> listed;
        for (const NetworkPrinter& p : LoadNetworkPrinters())
            listed.push_back({p.name, EndpointOf(p)});
        return listed;
    };
    return s;
}

BundleResult WriteSupportBundle(const std::wstring& target, const BundleSources& sources,
                                const BundleOptions& options, const common::LoggerPtr& logger,
                                const BundleProgress& progress) {
    KeepingLogger log(logger);
    log.Log(LogLevel::Info, fmt::format(L"Making the support bundle {}", target));
    Gathered g;
    // The gatherer runs all steps to the end before any byte of the archive exists.
    Gatherer(sources, options, log, progress, g).All();

    // Empty when the machine step failed; redaction then changes nothing.
    const std::wstring profile = g.machine.profileFolder;
    const auto redact = [&](const std::string& text) { return RedactProfile(text, profile); };

    // The list of what the bundle holds, in the order it is written.
    std::vector<std::string> contents = {"summary.txt         this page",
                                         "inventory.json      the printers, as tm7xx list --json",
                                         "drivers.json        the driver catalog",
                                         "settings.reg        the driver's options (reg import)",
                                         "operational-log.txt the utility's log of this run"};
    // Padding to 19 columns lines each printer file up with the fixed entries above.
    for (const auto& [name, text] : g.printers)
        contents.push_back(fmt::format("{:<19} its status, version and network replies", name));
    for (const CopiedFile& d : g.dumps)
        contents.push_back(fmt::format("{}  ({} bytes)", d.name, d.size));
    if (!g.logs.empty())
        contents.push_back(fmt::format("logs/               the driver's log folder: {} file{}, {}",
                                       g.logs.size(), g.logs.size() == 1 ? "" : "s",
                                       Mb(g.logBytes)));

    BundleResult result;
    // The writing phase is the last step, index 9 of 10.
    const size_t writeStep = kStepCount - 1;
    if (progress)
        progress(writeStep, kStepCount, 0.0);
    std::vector<std::wstring> notCopied;
    try {
        ReplacingOutputFile output(target);
        ZipWriter zip(output, kBundleLevel);
        BundleWriter writer(zip, ToFileTime(options.now));
        // Every text entry is redacted before it is hashed, so the manifest matches what was
        // stored.
        writer.Text("summary.txt", redact(Summary(g, options, contents)));
        writer.Text("inventory.json", redact(InventoryJson(g.inventory, options.askPrinters)));
        writer.Text("drivers.json", redact(DriversJson(g.catalog)));
        // The .reg text names only the driver's keys and numbers: nothing to redact.
        writer.Bytes("settings.reg", g.settingsReg.data(), g.settingsReg.size());
        writer.Text("operational-log.txt", redact(g.operationalLog));
        for (const auto& [name, text] : g.printers)
            writer.Text(name, redact(text));

        uint64_t total = 0, done = 0;
        // The total comes from the listed sizes of dumps and logs alike.
        for (const auto* list : {&g.dumps, &g.logs})
            for (const CopiedFile& f : *list)
                total += f.size;
        // One 256 KiB buffer serves every copied file.
        std::vector<uint8_t> buffer(256 * 1024);
        const auto moved = [&](uint64_t bytes) {
            done += bytes;
            // The fraction is capped at 1 because files may have grown since they were listed;
            // with nothing to copy, no fraction is sent.
            if (progress && total > 0)
                progress(writeStep, kStepCount, std::min(1.0, double(done) / double(total)));
        };
        // Dumps are copied before logs, in the order the contents list names them.
        for (const auto* list : {&g.dumps, &g.logs})
            for (const CopiedFile& f : *list) {
                std::wstring why;
                if (!writer.Copy(f, buffer, why, moved)) {
                    const std::wstring failure =
                        fmt::format(L"{}: {}", common::FromUtf8(f.name), why);
                    notCopied.push_back(failure);
                    log.Log(LogLevel::Error, L"Not copied whole: " + failure);
                }
            }
        // The manifest goes straight into the ZIP, not through the writer, so it does not list
        // itself. It is redacted since failure reasons can hold paths.
        const std::string manifest = redact(ManifestJson(writer.entries(), notCopied));
        zip.BeginFile("manifest.json", ToFileTime(options.now));
        zip.WriteFileData(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size());
        zip.EndFile();
        zip.Finish();
        result.archiveBytes = zip.BytesWritten();
        // Commit comes after Finish, so the target is only committed once the archive is complete;
        // an exception before that skips it.
        output.Commit();
        // result.files lists the manifest's entries and the manifest itself; files that could not
        // be opened are absent.
        for (const ManifestEntry& e : writer.entries())
            result.files.push_back(e.name);
        result.files.push_back("manifest.json");
        result.written = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }

    result.failures = g.failures;
    // Gathering failures come first, then the files not copied whole.
    result.failures.insert(result.failures.end(), notCopied.begin(), notCopied.end());
    for (const auto& [problem, advice] : g.problems)
        result.problems.push_back(problem);
    const std::wstring prefix =
        fmt::format(L"[{}/{}] {}", kStepCount, kStepCount, kSteps[writeStep]);
    if (!result.written) {
        log.Log(LogLevel::Error, fmt::format(L"{}: failed, nothing was written: {}", prefix,
                                             common::WidenBytes(result.error)));
    } else {
        // A written bundle that has any failure is logged as a Warning rather than a Success.
        log.Log(result.failures.empty() ? LogLevel::Success : LogLevel::Warning,
                fmt::format(L"{}: {} files, {} bytes, {} problem{} found, {} step{} failed: {}",
                            prefix, result.files.size(), result.archiveBytes,
                            result.problems.size(), result.problems.size() == 1 ? L"" : L"s",
                            result.failures.size(), result.failures.size() == 1 ? L"" : L"s",
                            target));
    }
    // The final 1.0 is sent whether or not writing succeeded, so a progress display always
    // completes.
    if (progress)
        progress(writeStep, kStepCount, 1.0);
    return result;
}

std::wstring ProposedBundleName(std::wstring_view machine,
                                std::chrono::system_clock::time_point now) {
    // The name is built from UTC with the seconds floored, e.g.
    // "TM7xx_Support_B_ro_PC_YYYY-MM-DD_hh-mm-ssZ.zip". The machine name passes through SafeName,
    // and an empty name becomes "machine".
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{days};
    // The time of day is the whole seconds minus the start of their day.
    const std::chrono::hh_mm_ss time{seconds - days};
    return fmt::format(L"TM7xx_Support_{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}Z.zip",
                       common::FromUtf8(SafeName(machine.empty() ? L"machine" : machine)),
                       static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

} // namespace orva::bundle
