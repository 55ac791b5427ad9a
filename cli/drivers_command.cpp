/*
 * Implements the spooler, drivers and uninstall commands on top of a DriverCommandContext. Each
 * Run function prints its help, parses its words with Args and throws UsageError for wrong usage,
 * then returns 2 through NeedsWindows when the context has no system. Otherwise it hands the work
 * to a common routine with a ConsoleLogger. Destructive steps first pass Confirmed, which reads
 * from context.in. Outcome turns the routine's result and the logger's count of Error rows into
 * the exit code, so the same logger must be passed to both.
 */
#include "cli/drivers_command.h"

#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "cli/args.h"
#include "cli/json_text.h"
#include "common/console_logger.h"
#include "common/exception.h"
#include "common/file_path.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "drivers/driver_info.h"
#include "drivers/removal.h"
#include "drivers/service.h"

namespace orva::cli {

namespace {
constexpr const char* kSpoolerHelp = R"(Usage: tm7xx spooler restart

Stops the print spooler (the services that depend on it first) and starts it
again, as the utility's "Restart Spooler" does, logging every step.
Exit code: 0 restarted, 1 failed (the last line says why), 2 usage error or
no Windows.
)";

constexpr const char* kDriversHelp = R"(Usage: tm7xx drivers show [--json]
       tm7xx drivers install INF
       tm7xx drivers remove [--yes]

show     what the Drivers page lists: the driver-store packages and spooler
         drivers of the maker's driver, and its DLL's version in the System32
         and spooler caches
install  installs the printer driver package of an INF file
remove   removes every printer of the maker, the driver's device objects,
         spooler drivers, packages, INFs and cached files; asks first on a
         terminal, and needs --yes when nobody is there to answer
Rows of level Warning and Error go to standard error, the others to standard
output.
Exit code: 0 done, 1 it could not start, the installation failed or a step of
the removal failed (an Error row; the last line says so), 2 usage error or no
Windows.
)";

constexpr const char* kUninstallHelp = R"(Usage: tm7xx uninstall NAME [--yes]

Removes one printer, found by the name 'tm7xx list' shows for it: its jobs and
print queues in the spooler, then its queue, printer and USB device nodes, as
the Printers page's "Uninstall" does. Asks first on a terminal, and needs --yes
when nobody is there to answer.
Exit code: 0 removed, 1 no such printer, the printers could not be listed or a
step failed (an Error row; the last line says so), 2 usage error or no Windows.
)";

// Returns true, after naming the command on `err`, only when the context has no system; each
// caller then returns 2.
bool NeedsWindows(const char* command, const DriverCommandContext& context, std::FILE* err) {
    if (context.system != nullptr)
        return false;
    std::fputs(fmt::format("tm7xx: '{}' needs Windows (the print spooler, driver store and "
                           "device installer)\n",
                           command)
                   .c_str(),
               err);
    return true;
}

// A destructive command goes ahead with --yes, or when the person at the
// terminal answers yes. Throws UsageError when nobody can answer.
bool Confirmed(const Args& args, const std::string& question, std::FILE* err,
               const DriverCommandContext& context) {
    // --yes skips the question entirely, even on a terminal.
    if (args.Flag("--yes"))
        return true;
    // Without a person to ask, refusing by throwing makes a missing --yes a usage error instead of
    // a silent "no".
    if (!context.interactive)
        throw UsageError("this removes things for good: run it on a terminal, or add --yes");
    std::fputs((question + " [y/N] ").c_str(), err);
    std::fflush(err);
    char answer[64] = {};
    // End of input or a read error counts as no; fgets keeps at most 63 characters of the answer.
    if (std::fgets(answer, sizeof answer, context.in) == nullptr)
        return false;
    const std::string a(answer);
    // Any answer that starts with y or Y counts as yes, so "yes\n" and "Yep\n" both go ahead,
    // while "n\n" or an empty line do not.
    return a.rfind("y", 0) == 0 || a.rfind("Y", 0) == 0;
}

// Info and Success rows to `out`, Warning and Error rows to `err`.
std::shared_ptr<common::ConsoleLogger> Logger(std::FILE* out, std::FILE* err) {
    return std::make_shared<common::ConsoleLogger>(out, err);
}

// The exit code of a transaction that logs its failures as Error rows: 1, with
// a last line that says so, when it failed or any step failed.
int Outcome(bool succeeded, const common::ConsoleLogger& logger, const char* what, std::FILE* err) {
    // Error rows are counted over the logger's whole life, so this must be the logger the
    // transaction itself wrote to. For example, success with two Error rows gives "ran to its end,
    // but 2 steps failed (see the Error rows above)" and exit 1. Failure with no rows prints a
    // bare "failed". Failure with rows appends the logger's last problem.
    const size_t failed = logger.errorRows();
    if (succeeded && failed == 0)
        return 0;
    if (!succeeded && failed == 0)
        std::fputs(fmt::format("tm7xx: {} failed\n", what).c_str(), err);
    else if (!succeeded)
        std::fputs(fmt::format("tm7xx: {} failed: {}\n", what, common::ToUtf8(logger.lastProblem()))
                       .c_str(),
                   err);
    else
        std::fputs(fmt::format("tm7xx: {} ran to its end, but {} step{} failed (see the Error "
                               "row{} above)\n",
                               what, failed, failed == 1 ? "" : "s", failed == 1 ? "" : "s")
                       .c_str(),
                   err);
    return 1;
}

// The driver folders, or nullopt after saying on `err` why they cannot be read.
std::optional<common::DriverFolders> ReadDriverFolders(const DriverCommandContext& context,
                                                       std::FILE* err) {
    // Only common::Exception is turned into nullopt; any other exception reaches the caller.
    try {
        return common::GetDriverFolders(*context.system);
    } catch (const common::Exception& e) {
        std::fputs(fmt::format("tm7xx: the driver folders cannot be read: {}\n", e.what()).c_str(),
                   err);
        return std::nullopt;
    }
}

int Show(const Args& args, std::FILE* out, std::FILE* err, const DriverCommandContext& context) {
    const std::optional<common::DriverFolders> folders = ReadDriverFolders(context, err);
    if (!folders)
        return 1;
    // Failure rows go to the error stream, so that the list (and JSON) stays whole.
    const std::vector<common::DriverInfoRow> rows =
        common::DriverInfoRows(*context.system, *folders, Logger(err, err));
    if (args.Flag("--json")) {
        // Every row becomes one object, with a comma before each one but the first. Two rows give
        // "[\n  {...},\n  {...}\n]\n", and no rows give "[\n]\n". Exit is 0 whatever the logger
        // wrote to `err`.
        std::string json = "[";
        for (size_t i = 0; i < rows.size(); ++i)
            json += fmt::format("{}\n  {{\"property\": {}, \"value\": {}}}", i ? "," : "",
                                JsonString(common::ToUtf8(rows[i].property)),
                                JsonString(common::ToUtf8(rows[i].value)));
        json += "\n]\n";
        std::fputs(json.c_str(), out);
        return 0;
    }
    // The column width is the longest property in wide characters. Each line pads its property to
    // that width plus two spaces: with a widest property of 10, a property of 7 gets 5 spaces.
    size_t width = 0;
    for (const common::DriverInfoRow& r : rows)
        width = std::max(width, r.property.size());
    for (const common::DriverInfoRow& r : rows) {
        const std::string line = common::ToUtf8(r.property) +
                                 std::string(width - r.property.size() + 2, ' ') +
                                 common::ToUtf8(r.value);
        // A row with both property and value empty prints as an empty line rather than as padding
        // alone.
        std::fputs(
            (r.property.empty() && r.value.empty() ? std::string("\n") : line + "\n").c_str(), out);
    }
    return 0;
}

int Install(const Args& args, std::FILE* out, std::FILE* err, const DriverCommandContext& context) {
    // The positionals still hold the verb, so exactly two means "install" plus one INF.
    if (args.Positionals().size() != 2)
        throw UsageError("drivers install wants exactly one INF");
    // The device installer wants the whole path.
    std::error_code ignored;
    const std::string& given = args.Positionals()[1];
    const std::filesystem::path inf =
        std::filesystem::absolute(common::FsPathFromNarrow(given), ignored);
    // Said plainly here: the installer would only call it no printer driver.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(inf, ec);
    // Only a missing path and a folder are turned away here. Any other status, including one that
    // `status` could not read, goes on to the installer.
    if (status.type() == std::filesystem::file_type::not_found) {
        std::fputs(fmt::format("tm7xx: {} does not exist\n", given).c_str(), err);
        return 1;
    }
    if (status.type() == std::filesystem::file_type::directory) {
        std::fputs(
            fmt::format("tm7xx: {} is a folder; give the driver's INF file in it\n", given).c_str(),
            err);
        return 1;
    }
    auto logger = Logger(out, err);
    const bool installed =
        common::InstallDriver(*context.system, common::FromFsPath(inf), logger, 0, {});
    // On failure the message uses the logger's last problem, or points at the rows already written
    // when there is none.
    if (installed)
        return 0;
    std::fputs(fmt::format("tm7xx: the driver was not installed: {}\n",
                           common::ToUtf8(logger->lastProblem().empty() ? L"see the rows above"
                                                                        : logger->lastProblem()))
                   .c_str(),
               err);
    return 1;
}

int Remove(const Args& args, std::FILE* out, std::FILE* err, const DriverCommandContext& context) {
    // The one positional is the verb "remove" itself.
    if (args.Positionals().size() != 1)
        throw UsageError("drivers remove takes no other arguments");
    // The folders are read before the question, so a machine whose driver folders cannot be read
    // exits 1 without asking anything.
    const std::optional<common::DriverFolders> folders = ReadDriverFolders(context, err);
    if (!folders)
        return 1;
    if (!Confirmed(args,
                   "Remove every printer of the maker and the whole printer driver from this "
                   "machine?",
                   err, context)) {
        std::fputs("tm7xx: nothing was removed\n", err);
        return 1;
    }
    auto logger = Logger(out, err);
    const bool done =
        common::RemoveDrivers(*context.system, *context.tree, logger, 0, {});
    // Outcome reports the failed steps through the same logger that RemoveDrivers wrote to.
    return Outcome(done, *logger, "the driver removal", err);
}
} // namespace

int RunSpooler(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
               const DriverCommandContext& context) {
    if (WantsHelp(words)) {
        std::fputs(kSpoolerHelp, out);
        return 0;
    }
    // Spooler takes no options or flags, so any extra word fails the exact comparison with
    // {"restart"}.
    Args args(words, {}, {});
    if (args.Positionals() != std::vector<std::string>{"restart"})
        throw UsageError("spooler knows one command: restart");
    // Usage is checked before Windows, so a wrong call is reported as such on any system.
    if (NeedsWindows("spooler restart", context, err))
        return 2;
    auto logger = Logger(out, err);
    return Outcome(common::RestartSpooler(*context.system, logger, 0), *logger,
                   "the spooler restart", err);
}

int RunDrivers(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
               const DriverCommandContext& context) {
    if (WantsHelp(words)) {
        std::fputs(kDriversHelp, out);
        return 0;
    }
    // Both flags are accepted for every verb: only Show reads --json and only Remove reads --yes,
    // and the other verbs ignore them.
    Args args(words, {}, {"--json", "--yes"});
    if (args.Positionals().empty())
        throw UsageError("drivers wants a command: show, install or remove");
    const std::string& verb = args.Positionals().front();
    if (verb != "show" && verb != "install" && verb != "remove")
        throw UsageError("unknown drivers command '" + verb + "'");
    if (verb == "show" && args.Positionals().size() != 1)
        throw UsageError("drivers show takes no other arguments");
    // The verb is checked first, so the message names a real drivers command.
    if (NeedsWindows(("drivers " + verb).c_str(), context, err))
        return 2;
    if (verb == "show")
        return Show(args, out, err, context);
    if (verb == "install")
        return Install(args, out, err, context);
    // Remove is the only verb left once show and install are handled.
    return Remove(args, out, err, context);
}

int RunUninstall(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
                 const DriverCommandContext& context) {
    if (WantsHelp(words)) {
        std::fputs(kUninstallHelp, out);
        return 0;
    }
    Args args(words, {}, {"--yes"});
    if (args.Positionals().size() != 1)
        throw UsageError("uninstall wants exactly one printer NAME");
    if (NeedsWindows("uninstall", context, err))
        return 2;
    // The name is compared in wide characters against each entry's DisplayName.
    const std::wstring name = common::FromUtf8(args.Positionals().front());
    common::TmFullDevList devices;
    try {
        // False asks for no USB rescan, the same argument that 'tm7xx list --rescan' turns on.
        devices = common::Printers::GetAllDevices(*context.tree, false);
    } catch (const common::Exception& e) {
        std::fputs(fmt::format("tm7xx: the printers cannot be listed: {}\n", e.what()).c_str(),
                   err);
        return 1;
    }
    const common::FULL_DEV_ENTRY* found = nullptr;
    // The first entry whose display name matches exactly, case included, is taken.
    for (const auto& [container, entry] : devices)
        if (entry.DisplayName() == name) {
            found = &entry;
            break;
        }
    if (found == nullptr) {
        std::fputs(fmt::format("tm7xx: no printer named '{}' (see 'tm7xx list')\n",
                               args.Positionals().front())
                       .c_str(),
                   err);
        return 1;
    }
    // The printer is looked up before the question, so an unknown name exits 1 without asking.
    if (!Confirmed(args,
                   "Remove the printer '" + args.Positionals().front() + "' from this machine?",
                   err, context)) {
        std::fputs("tm7xx: nothing was removed\n", err);
        return 1;
    }
    auto logger = Logger(out, err);
    // The returned handle is held until the function returns, so it spans the whole removal.
    const std::shared_ptr<void> busy = context.system->ShowBusy(0);
    // Only the found entry is passed. The returned count of instances needing a reboot goes into
    // the final Info row.
    const unsigned reboots = common::RemovePrinters(*context.system, {*found}, logger, 0);
    logger->Log(common::LogLevel::Info,
                fmt::format(L"All tasks done. Reboot is needed by {} removed instances.", reboots));
    // Passing true leaves the exit code to the Error rows alone: 0 when none were logged,
    // otherwise 1 with the "ran to its end" line.
    return Outcome(true, *logger, "the printer's removal", err);
}

} // namespace orva::cli
