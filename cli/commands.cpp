/*
 * Holds the tool's top-level dispatch and the send, zpl dump and convert commands; other commands
 * come from their own headers. RunCli picks the command by its first word, creates a trace
 * recorder for commands that talk to a printer, and maps UsageError to exit 2 and any other
 * exception to exit 1. Send parses the address, optionally loads and overrides the stored driver
 * settings, sends through SendFileReporting and turns the report into a reason and exit code.
 * Convert loads the settings, applies its flags, resolves and cross-checks its output paths,
 * prepares the job, then writes the job and a PNG preview of its first one-bit raster block.
 */
#include "cli/commands.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "cli/args.h"
#include "cli/bundle_command.h"
#include "cli/drivers_command.h"
#include "cli/list_command.h"
#include "cli/logs_command.h"
#include "cli/printer_commands.h"
#include "cli/printers_command.h"
#include "cli/script_command.h"
#include "cli/settings_command.h"
#include "cli/trace_option.h"
#include "common/console_logger.h"
#include "common/exception.h"
#include "common/file_path.h"
#include "common/png_writer.h"
#include "common/read_file.h"
#include "common/text.h"
#include "common/version.h"
#include "comms/printer_status.h"
#include "print/send_file.h"
#include "settings/driver_settings.h"
#include "zpl/commands.h"
#include "zpl/printer/printer_label.h"
#include "zpl/tokenizer.h"

namespace orva::cli {

namespace {
// A diagnostic may look at files larger than Send File takes.
constexpr uint64_t kZplDumpLimit = 16u << 20;

// Printed to out when asked for; with no command at all it goes to err and the exit code is 2.
constexpr const char* kMainHelp = R"(tm7xx - command-line companion of the TM7xx support utility

Usage: tm7xx COMMAND [OPTIONS]

Commands:
  send FILE     send a file to a printer, as the utility's "Send File..." does
  status        ask a printer for its status block
  convert FILE  recognise and convert a file as Send File does, without sending it
  zpl dump FILE show how a ZPL file is read: one line per command
  settings      show or change the driver's options (settings show | set NAME VALUE)
  version       ask a printer for its firmware version and mode
  netcfg        show or change a printer's network configuration (netcfg show | set ...)
  firmware FILE write a firmware image to a printer, with its progress
  list          list the supported printers on this machine (list [--firmware] [--json])
  printers      the network printers of this user, shared with the utility
                (printers add NAME HOST[:PORT] [--model N | --detect] |
                 remove NAME | list [--status] [--json])
  script        check a printer conversation script, or run it against a printer
                (script check FILE | run FILE ...)
  spooler restart
                stop the print spooler (and what depends on it) and start it again
  drivers       the maker's printer driver on this machine
                (drivers show [--json] | install INF | remove [--yes])
  uninstall NAME
                remove one printer: its queues, jobs and device nodes [--yes]
  logs          list, clear or save the driver's log folder as a ZIP archive
                (logs list | clear --yes | save [-o FILE.zip])
  bundle        write a support bundle: one ZIP with the machine, printers, driver,
                settings, logs and problems found (bundle [-o FILE.zip] [--no-printers])
  (spooler, drivers and uninstall need Windows)

Every printer command takes the printer's address:
  --usb PATH            the printer's USB print interface (Linux: /dev/usb/lp0)
  --tcp HOST[:PORT]     a printer (or the simulator) on TCP, port 9100 by default
  --printer NAME        a printer of the network printer list ('tm7xx printers')
  --model N             the printer's model number 1..9 (default: the inventory's
                        model for a --usb path it knows, else 1)
  --trace FILE          record every conversation with the printer into FILE, a
                        text trace (appended; see docs/trace-format.md)
  --trace-full          with --trace: job rasters and firmware images in full

Run 'tm7xx COMMAND --help' for a command's own options, 'tm7xx --version' for
this program's version. A word "--" ends the options: every word after it is a name.
)";

constexpr const char* kSendHelp = R"(Usage: tm7xx send FILE (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]
                  [--zpl-dialect driver|printer] [--media WxH[mm]] [-v]

Reads FILE (at most 4 MiB), recognises what it holds and writes it to the
printer under the printer lock, logging every step.
  --name NAME   the printer's display name: the key of the lock that keeps two
                senders from writing to one printer at once (default: the address)
  --zpl-dialect driver|printer
                how a ZPL label is read: as the printer driver renders it, or as
                a ZPL printer does (default: the ZplDialect setting, 0 driver)
  --media WxH[mm]
                the label media, in dots or millimetres: the size of a label in the
                printer dialect that gives no ^PW or ^LL (default: the MediaWidth
                and MediaLength settings; 0 there: as large as the label draws)
  -v            also show why each kind of file FILE was tried as did not take it
A script is recognised but not run here: run it with 'tm7xx script run'.
Exit code: 0 bytes were written to the printer, 1 nothing was (see the log),
2 usage error.
)";


constexpr const char* kZplHelp = R"(Usage: tm7xx zpl dump FILE [--zpl-dialect driver|printer]

Reads FILE as the label engine does and prints one line per command: its number
(from 1), its two code letters and what it was read as ("---" marks a parameter
that was missing or out of range). Control bytes in field data are shown as
escapes (\n, \xNN). The last line counts tokens and commands. In the printer
dialect the commands are read from the first ^XA on (a driver's wrapper before
it is skipped, but for prefix changes and ~DG/~DY downloads) and past stray
bytes between formats.
)";

constexpr const char* kConvertHelp = R"(Usage: tm7xx convert FILE [-o JOB.opl] [--png PREVIEW.png] [--resolution 152|203|300|600]
                     [--rotation 0|90|180|270] [--offset-x N] [--offset-y N] [--antialias]
                     [--zpl-dialect driver|printer] [--media WxH[mm]] [-v]

Recognises FILE as Send File does (command stream, ZPL label, bitmap, script),
converts it and writes the printer job instead of sending it, with a PNG of the
job's raster (printed dots black). The label options default to the driver's
stored settings; the flags override them for this run.
  -o JOB.opl        where the job goes (default: FILE's name with .opl, in the
                    current folder)
  --png FILE.png    where the preview goes. Without --png a preview is written
                    only when -o is not given either: FILE's name with .png,
                    beside the default job
An output that is FILE itself is refused.
  --zpl-dialect driver|printer
                    read a ZPL label as the printer driver renders it (the
                    default, or the ZplDialect setting) or as a ZPL printer does
  --media WxH[mm]   the label media, in dots or millimetres (812x1218,
                    101.6x152.4mm): the size of a label in the printer dialect
                    that gives no ^PW or ^LL, and the length ^PO I turns it in
                    (default: the MediaWidth and MediaLength settings)
  -v                also show why each kind of file FILE was tried as did not take
                    it, and name the label's fields that are read but not drawn
                    (driver: barcode types other than Code 39, 93 and 128;
                    printer: unsupported barcode types, data a symbol cannot hold,
                    malformed ^GF fields), each with its reason
Exit code: 0 a job (and the preview asked for) was written, 1 no job was
produced or a file could not be written, 2 usage error.
)";

// --media WxH: the label media for this run, over the MediaWidth and
// MediaLength settings: dots, or millimetres with "mm" after the length
// ("812x1218", "101.6x152.4mm"), at the resolution in force.
void ApplyMedia(const Args& args, common::DriverSettings& settings) {
    // Without --media the stored MediaWidth and MediaLength stay as loaded.
    const auto v = args.Value("--media");
    if (!v)
        return;
    std::string text = *v;
    // The suffix is stripped only when something comes before it, so a bare "mm" reaches the
    // number check and is refused.
    const bool mm = text.size() > 2 && text.compare(text.size() - 2, 2, "mm") == 0;
    if (mm)
        text.resize(text.size() - 2);
    // Either case of x separates the two lengths, so "812X1218" is accepted.
    const size_t x = text.find_first_of("xX");
    auto number = [&](const std::string& piece) {
        double value = -1;
        const char* end = piece.data() + piece.size();
        const auto [stop, error] = std::from_chars(piece.data(), end, value);
        // from_chars refuses a leading sign or whitespace, and !(value > 0) also refuses zero,
        // negatives and NaN.
        if (piece.empty() || error != std::errc() || stop != end || !(value > 0))
            throw UsageError("--media is WIDTHxLENGTH in dots, or in millimetres with mm after "
                             "it (812x1218, 101.6x152.4mm), not '" +
                             *v + "'");
        return value;
    };
    // number("") always throws, so a value without an x never gets past this line.
    if (x == std::string::npos)
        number(""); // refuses
    double width = number(text.substr(0, x)), length = number(text.substr(x + 1));
    // Millimetres become dots at the stored resolution's class: at Resolution 200, 8 dots/mm,
    // "101.6x152.4mm" gives 812.8 x 1219.2, rounded below to 813 x 1219.
    if (mm) {
        // Dots a millimetre of the printer classes.
        const uint32_t dpi = common::ValueOrDefault(settings, &common::DriverSettings::Resolution);
        const double perMm = dpi <= 150 ? 6 : dpi <= 200 ? 8 : dpi <= 300 ? 12 : 24;
        width *= perMm;
        length *= perMm;
    }
    // The limit applies after the millimetre conversion, in dots.
    if (width > 32000 || length > 32000)
        throw UsageError("--media is at most 32000 dots each way");
    // Rounding with a floor of 1 means even a tiny positive length yields one dot.
    settings.MediaWidth = static_cast<uint32_t>(std::max(1.0, std::round(width)));
    settings.MediaLength = static_cast<uint32_t>(std::max(1.0, std::round(length)));
}

// The last line of a command that exits 1: why.
void Fail(std::FILE* err, const std::string& why) {
    std::fputs(fmt::format("tm7xx: {}\n", why).c_str(), err);
    // Flushed so the reason is out before the command returns its exit code.
    std::fflush(err);
}

// A file that cannot be read, with the system's reason when there is one.
std::string ReadFailure(const common::Exception& e) {
    // Code 0 means there is no system error to look up, so the message stands alone.
    if (e.code() == 0)
        return e.what();
    return fmt::format("{} ({})", e.what(), common::SystemErrorText(e.code()));
}

// --zpl-dialect driver|printer: the label dialect for this run, over the setting.
void ApplyZplDialect(const Args& args, common::DriverSettings& settings) {
    const auto v = args.Value("--zpl-dialect");
    if (!v)
        return;
    // The setting stores the dialect as 0 for driver and 1 for printer.
    if (*v == "driver")
        settings.ZplDialect = 0;
    else if (*v == "printer")
        settings.ZplDialect = 1;
    else
        throw UsageError("--zpl-dialect is driver or printer, not '" + *v + "'");
}

int Send(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words)) {
        std::fputs(kSendHelp, out);
        return 0;
    }
    std::set<std::string> valued = kTargetOptions;
    valued.insert("--zpl-dialect");
    valued.insert("--media");
    // The only value options send accepts are the address options, --zpl-dialect and --media; -v
    // is its only flag.
    Args args(words, valued, {"-v"});
    if (args.Positionals().size() != 1)
        throw UsageError("send wants exactly one FILE");
    const PrinterEndpoint endpoint = ParseTarget(args);
    auto logger = std::make_shared<common::ConsoleLogger>(out, err);
    PrepareOptions options;
    options.explain = args.Flag("-v");
    // The stored options, read now as Send File reads them, with the dialect
    // of this run over them.
    common::DriverSettings settings;
    // Settings are loaded and overridden only when one of the two options is given; otherwise
    // options.settings keeps PrepareOptions' own value.
    if (args.Value("--zpl-dialect") || args.Value("--media")) {
        common::Load(settings);
        ApplyZplDialect(args, settings);
        ApplyMedia(args, settings);
        options.settings = &settings;
    }
    const SendReport report =
        SendFileReporting(endpoint, common::FromPathBytes(args.Positionals().front()), logger, options);
    if (!report.ok) {
        // The most specific reason wins: a logged error first, then a file of no known kind, then
        // a plain "nothing was sent".
        if (logger->errorRows() != 0)
            Fail(err, "send failed: " + common::ToUtf8(logger->lastProblem()));
        else if (report.kind == PreparedJob::Kind::Rejected)
            Fail(err, "nothing was sent: the file is none of the kinds send takes (a printer "
                      "command stream, a ZPL label, a bitmap); -v says why each did not take it");
        else
            Fail(err, "nothing was sent");
        return 1;
    }
    // The utility counts these as done; here only bytes on their way count.
    if (report.kind == PreparedJob::Kind::Script) {
        std::fputs("tm7xx: the file is a script; send does not run scripts, nothing was sent.\n"
                   "Run it with 'tm7xx script run FILE' and the same printer options.\n",
                   err);
        return 1;
    }
    // A successful report that wrote no bytes comes from a bitmap with no pixels, and it still
    // exits 1.
    if (report.written == 0) {
        std::fputs("tm7xx: the bitmap has no pixels (no width or no rows), so it makes no job; "
                   "nothing was written to the printer\n",
                   err);
        return 1;
    }
    return 0;
}

// Field data may hold line breaks and control bytes: one command, one line.
std::string Printable(std::string_view text) {
    // Example: the bytes "A", 0x01, '\n' print as "A\x01\n". Bytes from 0x80 up pass through
    // unchanged, so UTF-8 text stays readable.
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\x{:02X}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

int Zpl(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // A bare "zpl" prints its help to err with exit 2; an explicit help request prints to out with
    // exit 0.
    if (WantsHelp(words) || words.empty()) {
        std::fputs(kZplHelp, words.empty() ? err : out);
        return words.empty() ? 2 : 0;
    }
    if (words.front() != "dump")
        throw UsageError("unknown zpl command '" + words.front() + "'");
    // "dump" is the only subcommand; the words after it are parsed with --zpl-dialect as the only
    // option.
    Args args(std::vector<std::string>(words.begin() + 1, words.end()), {"--zpl-dialect"}, {});
    if (args.Positionals().size() != 1)
        throw UsageError("zpl dump wants exactly one FILE");
    common::DriverSettings settings;
    common::Load(settings);
    ApplyZplDialect(args, settings);
    // An unset dialect setting counts as 0, the driver dialect.
    const bool printerDialect = settings.ZplDialect.value_or(0) == 1;
    Bytes bytes;
    try {
        // Files up to kZplDumpLimit (16 MiB) are read, more than send takes; a read failure ends
        // the command with exit 1.
        bytes = ReadFileBytes(common::FromPathBytes(args.Positionals().front()), kZplDumpLimit);
    } catch (const common::Exception& e) {
        std::fputs(fmt::format("tm7xx: {}\n", e.what()).c_str(), err);
        return 1;
    }
    const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<TmZpl::ZplToken> tokens;
    // The printer dialect delivers tokens one by one through a callback, while the driver dialect
    // tokenizes the whole input at once.
    if (printerDialect)
        TmZpl::printer::WalkPrinterTokens(input,
                                          [&](const TmZpl::ZplToken& t) { tokens.push_back(t); });
    else
        tokens = TmZpl::TokenizeFile(input);
    std::vector<std::unique_ptr<TmZpl::ZplCommand>> commands;
    commands.reserve(tokens.size());
    for (const TmZpl::ZplToken& token : tokens)
        commands.push_back(TmZpl::MakeZplCommand(token));
    // Commands are numbered from 1, right-aligned in five columns, with their letters and
    // description escaped so each stays on one line.
    size_t index = 0;
    for (const auto& command : commands)
        std::fputs(fmt::format("{:5}  {}  {}\n", ++index, Printable(command->letters()),
                               Printable(command->describe()))
                       .c_str(),
                   out);
    std::fputs(fmt::format("{} tokens / {} commands\n", tokens.size(), commands.size()).c_str(), out);
    return 0;
}
// A path as printed: UTF-8, with bytes of a name that is not shown as \xNN.
std::string Shown(const std::filesystem::path& path) {
    return common::ToUtf8(common::FromFsPath(path));
}

// The preview of a job: its first one-bit raster block as a PNG.
enum class PreviewResult { Written, NoRaster, NotWritten };
PreviewResult WriteJobPreview(const Bytes& job, const std::filesystem::path& path) {
    // Scans the job's OPL commands for the first one whose bytes 1 and 2 are 'D' and 1. Its line
    // count is at offset 4 and its pixel width at offset 8, both little-endian, and the rows start
    // at offset 12, each padded to whole bytes: 812 pixels give (812 + 7) / 8 = 102 bytes a row.
    for (const OplCommand& c : OplCommands{job.data(), job.size()}) {
        if (c.data[1] != 'D' || c.data[2] != 1)
            continue;
        const uint32_t lines = ReadLe32(c.data + 4);
        const uint32_t pixels = ReadLe32(c.data + 8);
        // An empty block ends the search instead of looking for a later one.
        if (lines == 0 || pixels == 0)
            return PreviewResult::NoRaster;
        return common::WriteOneBitPng(path, c.data + 12, pixels, lines, (pixels + 7) / 8)
                   ? PreviewResult::Written
                   : PreviewResult::NotWritten;
    }
    return PreviewResult::NoRaster;
}

// Why a file could not be written there: the folder, or the file itself.
std::string WriteFailure(const std::filesystem::path& path) {
    std::error_code ec;
    // A bare file name is checked against the current folder.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The checks run from the folder down to the file, and when none of them explains the failure
    // a general reason is given.
    if (!std::filesystem::exists(folder, ec))
        return "the folder " + Shown(folder) + " does not exist";
    if (!std::filesystem::is_directory(folder, ec))
        return Shown(folder) + " is not a folder";
    if (std::filesystem::is_directory(path, ec))
        return "it is a folder";
    return "the file cannot be created or written there (no permission, or no room?)";
}

// True when `output` names the same file as `input` (through links, other
// spellings or a hard link too): writing it would destroy the input.
bool SameFile(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::error_code ec;
    // A comparison that fails with ec set counts as different files.
    return std::filesystem::equivalent(input, output, ec) && !ec;
}

int Convert(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words)) {
        std::fputs(kConvertHelp, out);
        return 0;
    }
    Args args(words,
              {"-o", "--png", "--resolution", "--rotation", "--offset-x", "--offset-y",
               "--zpl-dialect", "--media"},
              {"--antialias", "-v"});
    if (args.Positionals().size() != 1)
        throw UsageError("convert wants exactly one FILE");
    common::DriverSettings settings;
    common::Load(settings);
    // Range-checked first so a non-number gets the general message; 152 and 203 are then stored as
    // 150 and 200.
    if (auto v = args.Value("--resolution")) {
        // The printer classes 6, 8, 12 and 24 dots/mm, by either of the
        // numbers they go by (152 or 150, 203 or 200).
        const long r = ParseNumber("--resolution", *v, 1, 100000);
        if (r != 150 && r != 152 && r != 200 && r != 203 && r != 300 && r != 600)
            throw UsageError("--resolution is 152, 203, 300 or 600 (or 150, 200)");
        settings.Resolution = static_cast<uint32_t>(r == 152 ? 150 : r == 203 ? 200 : r);
    }
    if (auto v = args.Value("--rotation")) {
        // Within 0..270, only multiples of 90 pass, so 45 is refused.
        const long r = ParseNumber("--rotation", *v, 0, 270);
        if (r % 90 != 0)
            throw UsageError("--rotation is 0, 90, 180 or 270");
        settings.Rotation = static_cast<uint32_t>(r);
    }
    if (auto v = args.Value("--offset-x"))
        settings.OffsetX = static_cast<int32_t>(ParseNumber("--offset-x", *v, -10000, 10000));
    if (auto v = args.Value("--offset-y"))
        settings.OffsetY = static_cast<int32_t>(ParseNumber("--offset-y", *v, -10000, 10000));
    // The flag can only turn antialiasing on; without it the stored setting applies.
    if (args.Flag("--antialias"))
        settings.AntiAlias = true;
    ApplyZplDialect(args, settings);
    ApplyMedia(args, settings);

    const std::string file = args.Positionals().front();
    const std::filesystem::path input = common::FsPathFromNarrow(file);
    // Default outputs use the input's stem in the current folder: "labels/a.zpl" gives "a.opl" and
    // "a.png".
    const std::filesystem::path stem = input.stem();
    const std::filesystem::path jobPath =
        args.Value("-o") ? common::FsPathFromNarrow(*args.Value("-o"))
                         : std::filesystem::path(stem).replace_extension(".opl");
    // A preview goes only where the user asked for one: --png, or beside the
    // default job when neither name was given.
    std::optional<std::filesystem::path> pngPath;
    if (args.Value("--png"))
        pngPath = common::FsPathFromNarrow(*args.Value("--png"));
    else if (!args.Value("-o"))
        pngPath = std::filesystem::path(stem).replace_extension(".png");
    // An output that is not requested is null and skipped, and the error names the option that
    // would choose another path.
    const std::filesystem::path* outputs[] = {&jobPath, pngPath ? &*pngPath : nullptr};
    for (const std::filesystem::path* output : outputs) {
        if (output != nullptr && SameFile(input, *output)) {
            Fail(err, fmt::format("{} is the input file {}; nothing was written (name another "
                                  "output with {})",
                                  Shown(*output), file, output == &jobPath ? "-o" : "--png"));
            return 1;
        }
    }
    // The job and the preview are compared with each other the same way, since the job is written
    // before the preview.
    if (pngPath && SameFile(jobPath, *pngPath)) {
        Fail(err, fmt::format("the job and the preview would both be {}", Shown(jobPath)));
        return 1;
    }

    auto logger = std::make_shared<common::ConsoleLogger>(out, err);
    const std::wstring wfile = common::FromPathBytes(file);
    logger->Log(common::LogLevel::Info, fmt::format(L"Processing {}...", wfile));
    Bytes bytes;
    try {
        // Convert reads at most kSendFileLimit, the same limit as send, so it takes exactly the
        // files send would.
        bytes = ReadFileBytes(wfile, kSendFileLimit);
    } catch (const common::Exception& e) {
        logger->Log(common::LogLevel::Error, common::WidenBytes(ReadFailure(e)));
        Fail(err, "no job was produced");
        return 1;
    }
    PrepareOptions options;
    options.settings = &settings;
    options.sourceFolder = FolderOf(wfile);
    options.explain = args.Flag("-v");
    const PreparedJob prepared = PrepareJob(bytes.data(), bytes.size(), logger, options);
    // The fields that were read but not drawn are listed only with -v.
    if (args.Flag("-v"))
        for (const std::string& field : prepared.skippedFields)
            logger->Log(common::LogLevel::Info, fmt::format(L"  * {}", common::WidenBytes(field)));
    if (prepared.kind == PreparedJob::Kind::Script) {
        std::fputs("tm7xx: a script is no printer job; see 'tm7xx script check' and "
                   "'tm7xx script run'\n",
                   err);
        return 1;
    }
    // A bitmap with no pixels gets its own reason; any other empty result gets the general one.
    if (prepared.size == 0) {
        std::fputs(prepared.kind == PreparedJob::Kind::Bitmap
                       ? "tm7xx: the bitmap has no pixels (no width or no rows), so it makes no job\n"
                       : "tm7xx: no printer job was produced\n",
                   err);
        return 1;
    }
    {
        // The stream lives only in this block, so it is closed before the preview is written. The
        // state check after write catches a failed open as well as a failed write.
        std::ofstream job(jobPath, std::ios::binary);
        job.write(reinterpret_cast<const char*>(prepared.data), static_cast<std::streamsize>(prepared.size));
        if (!job) {
            Fail(err, fmt::format("cannot write the job {}: {}", Shown(jobPath),
                                  WriteFailure(jobPath)));
            return 1;
        }
    }
    std::fputs(fmt::format("job: {} ({} bytes)\n", Shown(jobPath), prepared.size).c_str(), out);
    if (!pngPath)
        return 0;
    // The prepared bytes are copied into a Bytes for the preview walker.
    const Bytes job(prepared.data, prepared.data + prepared.size);
    switch (WriteJobPreview(job, *pngPath)) {
    case PreviewResult::Written:
        std::fputs(fmt::format("preview: {}\n", Shown(*pngPath)).c_str(), out);
        return 0;
    case PreviewResult::NoRaster:
        std::fputs("preview: the job has no one-bit raster to show\n", out);
        return 0;
    // NotWritten falls out of the switch to the failure below, and the job already written stays
    // in place.
    case PreviewResult::NotWritten:
        break;
    }
    Fail(err, fmt::format("cannot write the preview {}: {} (the job {} was written)",
                          Shown(*pngPath), WriteFailure(*pngPath), Shown(jobPath)));
    return 1;
}
} // namespace

int RunCli(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // With no command at all, the main help goes to err as a usage error.
    if (words.empty()) {
        std::fputs(kMainHelp, err);
        return 2;
    }
    const std::string& command = words.front();
    std::vector<std::string> rest(words.begin() + 1, words.end());
    try {
        // Commands that talk to a printer record their conversations on request.
        std::optional<TraceOption> trace;
        if (command == "send" || command == "status" || command == "version" ||
            command == "netcfg" || command == "firmware" || command == "script" ||
            command == "list")
            trace.emplace(rest);
        // The help words are checked after the trace is set up, but none of them is a traced
        // command, so no recorder exists for them.
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kMainHelp, out);
            return 0;
        }
        if (command == "--version") {
            std::fputs(fmt::format("tm7xx {}\n", common::ProgramVersion()).c_str(), out);
            return 0;
        }
        if (command == "send")
            return Send(rest, out, err);
        if (command == "status")
            return RunStatus(rest, out, err);
        if (command == "zpl")
            return Zpl(rest, out, err);
        if (command == "convert")
            return Convert(rest, out, err);
        if (command == "settings")
            return RunSettings(rest, out, err);
        if (command == "version")
            return RunVersion(rest, out, err);
        if (command == "netcfg")
            return RunNetcfg(rest, out, err);
        if (command == "firmware")
            return RunFirmware(rest, out, err);
        if (command == "list")
            return RunList(rest, out, err);
        if (command == "printers")
            return RunPrinters(rest, out, err);
        if (command == "script")
            return RunScript(rest, out, err);
        // The Windows-only commands receive the machine's driver context.
        if (command == "spooler")
            return RunSpooler(rest, out, err, MachineDriverContext());
        if (command == "drivers")
            return RunDrivers(rest, out, err, MachineDriverContext());
        if (command == "uninstall")
            return RunUninstall(rest, out, err, MachineDriverContext());
        if (command == "logs")
            return RunLogs(rest, out, err);
        if (command == "bundle")
            return RunBundle(rest, out, err);
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        std::fputs(fmt::format("tm7xx: {}\nRun 'tm7xx --help' for usage.\n", e.what()).c_str(), err);
        return 2;
    } catch (const std::exception& e) {
        // Whatever a command did not handle (out of memory among them) ends it
        // with its reason, never with an abort.
        std::fputs(fmt::format("tm7xx: {} failed: {}\n", command, e.what()).c_str(), err);
        return 1;
    }
}

} // namespace orva::cli
