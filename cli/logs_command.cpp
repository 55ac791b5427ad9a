/*
 * Implements 'tm7xx logs'. RunLogs sends its first word to list, clear or save, and each parses
 * the remaining words itself. Each resolves the folder from --dir or from DefaultLogFolder. List
 * and clear both build the file list with ListLogFiles, so clear deletes exactly the files list
 * would show. Clear also refuses a non-driver folder holding non-log files under --yes. Save runs
 * ExportLogArchive and times it.
 */
#include "cli/logs_command.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/json_text.h"
#include "cli/printer_commands.h"
#include "common/file_path.h"
#include "common/text.h"
#include "logging/log_files.h"
#include "logging/log_folder.h"

namespace orva::cli {

namespace {
using common::ToUtf8;

constexpr const char* kLogsHelp = R"(Usage: tm7xx logs list [--dir DIR] [--json]
       tm7xx logs clear [--dir DIR] [--yes]
       tm7xx logs save [-o FILE.zip] [--dir DIR]

The printer driver's log folder: on Windows the Windows folder's Logs\ORVA, on
Linux the folder given by --dir or by the environment variable TM7XX_LOG_DIR.

  list          every file below the folder, subfolders included, by name:
                size in bytes, created and modified (UTC), and the summary line
    --json      the same as one JSON object
  clear         deletes the files 'logs list' shows (and the subfolders this
                empties); files another program holds open stay. At a
                terminal it lists them and asks; elsewhere it needs
    --yes       and does nothing without it. A folder other than the
                driver's log folder is cleared with --yes only when it holds
                nothing but logs (*.log, *.log.N, *.txt, *.etl, *.dmp,
                *.trace, *.bak, *.old, *.zip)
  save          writes the folder as a ZIP archive holding one folder of the
                same name; the archive replaces FILE only once it is complete
    -o FILE     the archive (default: Tm7xx_Logs_DD-MM-YYYY_hh-mm-ss.zip in
                the current folder, the time in UTC)

Exit code: 0 done, 1 the folder could not be read, cleared or saved, 2 usage
error.
)";

std::wstring Folder(const Args& args) {
    // --dir arrives as path bytes and is converted with FromPathBytes; without it, an empty
    // default folder is a usage error.
    if (const auto dir = args.Value("--dir"))
        return common::FromPathBytes(*dir);
    std::wstring folder = DefaultLogFolder();
    if (folder.empty())
        throw UsageError("no log folder known: give --dir DIR or set TM7XX_LOG_DIR");
    return folder;
}

void NoPositionals(const Args& args, const char* command) {
    if (!args.Positionals().empty())
        throw UsageError(fmt::format("logs {} takes no argument '{}'", command,
                                     args.Positionals().front()));
}

int List(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    const Args args(words, {"--dir"}, {"--json"});
    NoPositionals(args, "list");
    const std::wstring folder = Folder(args);
    std::vector<LogFileEntry> files;
    if (!ListLogFiles(folder, files)) {
        std::fputs(fmt::format("tm7xx: cannot read the log folder {}\n", ToUtf8(folder)).c_str(), err);
        return 1;
    }
    // The total is summed as a 64-bit count, so many large files do not overflow it.
    uint64_t total = 0;
    for (const LogFileEntry& f : files)
        total += f.size;
    if (args.Flag("--json")) {
        // The shape is {"folder": ..., "files": [ {...}, ... ], "count": N, "totalBytes": B}, with
        // every name, path and time passed through JsonString.
        std::string json = fmt::format("{{\"folder\": {}, \"files\": [", JsonString(ToUtf8(folder)));
        for (size_t i = 0; i < files.size(); ++i) {
            const LogFileEntry& f = files[i];
            json += fmt::format("{}\n  {{\"name\": {}, \"path\": {}, \"size\": {}, \"created\": {}, "
                                "\"modified\": {}}}",
                                i ? "," : "", JsonString(ToUtf8(f.name)), JsonString(ToUtf8(f.relative)),
                                f.size, JsonString(ToUtf8(FormatLogTime(f.created))),
                                JsonString(ToUtf8(FormatLogTime(f.modified))));
        }
        // The newline before the closing bracket is written only when there were files, so an
        // empty folder gives "\"files\": [], \"count\": 0".
        json += fmt::format("{}], \"count\": {}, \"totalBytes\": {}}}\n", files.empty() ? "" : "\n",
                            files.size(), total);
        std::fputs(json.c_str(), out);
        return 0;
    }
    std::string text = fmt::format("Log folder: {}\n", ToUtf8(folder));
    // The name column is never narrower than the eight characters of the "Filename" heading, and
    // that heading row appears only when there are files.
    size_t width = 8;
    for (const LogFileEntry& f : files)
        width = std::max(width, ToUtf8(f.relative).size());
    if (!files.empty())
        text += fmt::format("{:<{}}  {:>12}  {:<19}  {:<19}\n", "Filename", width, "Size", "Created",
                            "Modified");
    for (const LogFileEntry& f : files) {
        const std::string name = ToUtf8(f.relative);
        // Pad by characters, not bytes, so names outside ASCII line up too.
        const size_t shown = common::FromUtf8(name).size();
        text += fmt::format("{}{}  {:>12}  {:<19}  {:<19}\n", name,
                            std::string(width > shown ? width - shown : 0, ' '), f.size,
                            ToUtf8(FormatLogTime(f.created)), ToUtf8(FormatLogTime(f.modified)));
    }
    // The summary line is written even for an empty folder.
    text += ToUtf8(FormatLogSummary(files.size(), total)) + "\n";
    std::fputs(text.c_str(), out);
    return 0;
}

// A name a log writer gives its files: *.log (also rotated, *.log.1), *.txt,
// *.etl, *.dmp, *.trace, *.bak, *.old, *.zip.
bool LogLikeName(const std::wstring& name) {
    // Only ASCII capitals are lowered, so "APP.LOG" matches while other scripts are compared as
    // they are.
    std::wstring lower;
    for (wchar_t c : name)
        lower.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
    for (const wchar_t* ending :
         {L".log", L".txt", L".etl", L".dmp", L".trace", L".bak", L".old", L".zip"})
        if (lower.size() > std::wcslen(ending) &&
            lower.compare(lower.size() - std::wcslen(ending), std::wstring::npos, ending) == 0)
            return true;
    // Rotated logs match here: "app.LOG.3" lowers to "app.log.3", which has no listed ending but
    // contains ".log.".
    return lower.find(L".log.") != std::wstring::npos;
}

// True when `folder` is the driver's own log folder (the default one).
bool IsDriverLogFolder(const std::wstring& folder) {
    // With no default folder, or when either path cannot be compared, the folder counts as not the
    // driver's.
    const std::wstring driver = DefaultLogFolder();
    if (driver.empty())
        return false;
    std::error_code ec;
    return std::filesystem::equivalent(common::ToFsPath(folder), common::ToFsPath(driver), ec) &&
           !ec;
}

// Deletes exactly the listed files, then the subfolders that this left empty;
// the folder itself stays.
ClearResult DeleteListed(const std::wstring& folder, const std::vector<LogFileEntry>& files) {
    namespace fs = std::filesystem;
    const fs::path root = common::ToFsPath(folder);
    ClearResult result;
    std::set<fs::path> parents;
    for (const LogFileEntry& f : files) {
        // Each listed relative path is joined back onto the folder it was listed from.
        const fs::path path = root / common::ToFsPath(f.relative);
        std::error_code ec;
        // A file that remove reports as not removed, or that errs, counts as left.
        if (fs::remove(path, ec) && !ec)
            ++result.removed;
        else
            ++result.left;
        // The listed file's own subfolders, up to (not including) the folder.
        for (fs::path p = path.parent_path(); p.native().size() > root.native().size();
             p = p.parent_path())
            parents.insert(p);
    }
    // Deepest first, so a folder's emptied subfolders are gone before it is tried.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        std::error_code ec;
        // A folder still holding a left-over or unlisted file is not empty and stays.
        if (fs::is_empty(*it, ec) && !ec)
            fs::remove(*it, ec);
    }
    return result;
}

int Clear(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
          const LogsConsole& console) {
    const Args args(words, {"--dir"}, {"--yes"});
    NoPositionals(args, "clear");
    const std::wstring folder = Folder(args);
    std::vector<LogFileEntry> files;
    if (!ListLogFiles(folder, files)) {
        std::fputs(fmt::format("tm7xx: cannot read the log folder {}\n", ToUtf8(folder)).c_str(), err);
        return 1;
    }
    // Only what 'logs list' shows is ever deleted. A folder other than the
    // driver's own must hold nothing but logs, unless the person at the
    // terminal has seen the list and said yes.
    std::vector<std::wstring> others;
    // Non-log names are collected only for a folder that is not the driver's own.
    if (!IsDriverLogFolder(folder))
        for (const LogFileEntry& f : files)
            if (!LogLikeName(f.name))
                others.push_back(f.relative);
    // With --yes, any non-log file in such a folder stops the whole clear. The message names at
    // most three of them: five such files show the first three followed by ", ...".
    if (args.Flag("--yes") && !others.empty()) {
        std::string named;
        for (size_t i = 0; i < others.size() && i < 3; ++i)
            named += (i ? ", " : "") + ToUtf8(others[i]);
        std::fputs(fmt::format("tm7xx: {} is not the driver's log folder and holds {} file{} that "
                               "{} not logs ({}{}); nothing was deleted. Run 'tm7xx logs clear' "
                               "at a terminal, without --yes, to see the list and confirm.\n",
                               ToUtf8(folder), others.size(), others.size() == 1 ? "" : "s",
                               others.size() == 1 ? "is" : "are", named,
                               others.size() > 3 ? ", ..." : "")
                       .c_str(),
                   err);
        return 1;
    }
    // Without --yes, a terminal sees every file and must answer starting with y or Y. End of input
    // counts as no, and a non-terminal is a usage error. An empty list still asks about 0 files
    // and then exits 0.
    if (!args.Flag("--yes")) {
        if (!console.interactive)
            throw UsageError(
                fmt::format("logs clear deletes the {} file(s) in {}; add --yes to do it",
                            files.size(), ToUtf8(folder)));
        std::string list;
        for (const LogFileEntry& f : files)
            list += fmt::format("  {}\n", ToUtf8(f.relative));
        std::fputs(fmt::format("{}Delete these {} file(s) in {}{}? [y/N] ", list, files.size(),
                               ToUtf8(folder),
                               others.empty() ? "" : " (not the driver's log folder)")
                       .c_str(),
                   err);
        std::fflush(err);
        char answer[64] = {};
        if (std::fgets(answer, sizeof answer, console.in) == nullptr ||
            (answer[0] != 'y' && answer[0] != 'Y')) {
            std::fputs("tm7xx: nothing was deleted\n", err);
            return 1;
        }
    }
    // Deletion runs on the same list that was shown or checked.
    const ClearResult result = DeleteListed(folder, files);
    std::fputs(fmt::format("Cleared {}: {} file{} removed\n", ToUtf8(folder), result.removed,
                           result.removed == 1 ? "" : "s")
                   .c_str(),
               out);
    // Any file left behind makes the exit code 1 even though the others were removed.
    if (result.left == 0)
        return 0;
    std::fputs(
        fmt::format("tm7xx: {} file{} could not be removed (held open by another program?)\n",
                    result.left, result.left == 1 ? "" : "s")
            .c_str(),
        err);
    return 1;
}

int Save(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    const Args args(words, {"--dir", "-o"}, {});
    NoPositionals(args, "save");
    const std::wstring folder = Folder(args);
    const auto target = args.Value("-o");
    // Without -o the archive name is built from the current time.
    const std::wstring archive = target ? common::FromPathBytes(*target)
                                        : ProposedArchiveName(std::chrono::system_clock::now());
    // The steady clock times the export so that a clock change cannot skew the seconds shown.
    const auto start = std::chrono::steady_clock::now();
    const ArchiveResult result = ExportLogArchive(folder, archive);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On failure only the archive's own error text is printed, and nothing goes to `out`.
    if (!result.ok) {
        std::fputs(fmt::format("Save logs failed.\ntm7xx: {}\n", result.error).c_str(), err);
        return 1;
    }
    std::fputs(fmt::format("Saved {} to {}\n"
                           "  files:   {} in {} folder(s)\n"
                           "  logs:    {} bytes\n"
                           "  archive: {} bytes\n"
                           "  time:    {:.2f} s\n",
                           ToUtf8(folder), ToUtf8(archive), result.files, result.folders,
                           result.bytesIn, result.archiveBytes, seconds)
                   .c_str(),
               out);
    return 0;
}

} // namespace

int RunLogs(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // The console is standard input, counted as interactive only when IsTerminal says so.
    return RunLogs(words, out, err, LogsConsole{stdin, IsTerminal(stdin)});
}

int RunLogs(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
            const LogsConsole& console) {
    // No words at all is a wrong call: the help goes to `err` and the exit code is 2. Asking for
    // help prints it to `out` and exits 0.
    if (words.empty() || WantsHelp(words)) {
        std::fputs(kLogsHelp, words.empty() ? err : out);
        return words.empty() ? 2 : 0;
    }
    const std::string& verb = words.front();
    // Each subcommand gets the words after the verb, so its own Args sees no verb among its
    // positionals.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (verb == "list")
        return List(rest, out, err);
    if (verb == "clear")
        return Clear(rest, out, err, console);
    if (verb == "save")
        return Save(rest, out, err);
    throw UsageError("unknown logs command '" + verb + "'");
}

} // namespace orva::cli
