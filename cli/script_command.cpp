/*
 * Implements "tm7xx script check" and "script run". Both read the script through Load, which
 * parses it strictly and also refuses any "set" line a run would reject. Check prints the parsed
 * command tree with a count. Run builds DslOptions from its words and hands the commands to
 * RunCommands, with NoPrinter as the transport for a dry run or a real transport opened under the
 * printer lock. A ConsoleRun is put in options.observer; its callbacks print each command as it
 * starts and finishes, count commands and failures, and keep the first failure for the closing
 * message.
 */
#include "cli/script_command.h"

#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cli/args.h"
#include "common/exception.h"
#include "common/file_path.h"
#include "common/read_file.h"
#include "common/text.h"
#include "comms/printer_sync.h"
#include "print/send_file.h"
#include "script/dsl.h"

namespace orva::cli {

namespace {
constexpr const char* kScriptHelpTop =
    R"(Usage: tm7xx script check FILE
       tm7xx script run FILE (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]
                        [--dry-run] [--read-timeout MS] [--write-timeout MS]
                        [--on-error abort|continue]

A script is a conversation with a printer: one command a line, a line that
starts with '#' is a comment. The commands:
)";

constexpr const char* kScriptHelpBottom = R"(
check reads FILE strictly, as Send File does (a line that is not a command is
an error, as is a "set" of an option that run would refuse), and prints its
commands, one a line, loop bodies indented under their loop. A line in error
is named by its number in the file, blank lines counted.

run reads FILE the same way, takes the printer lock (waiting 2000 ms at most),
opens the printer and runs the commands, printing each one as it runs and the
bytes each recv received. Relative file names in the script (send_file,
recv_file) are taken from FILE's own folder.
  --read-timeout MS    how long a recv may take when it names no timeout
                       (100 to 3600000, default 2000)
  --write-timeout MS   how long a send may take when it names no timeout
                       (100 to 3600000, default 10000)
  --on-error abort     stop at the first command that fails (the default)
  --on-error continue  run the rest, and report the failures at the end
  --dry-run            move no bytes: sends and receives are shown but skipped,
                       and the printer is neither locked nor opened; the
                       waits still take their time
  --name NAME          the printer lock's key (default: the address)
A script's own "set" lines change these while it runs.
Exit code: 0 every command succeeded, 1 the script did not parse or a command
failed, 2 usage error.
)";

// Flushed at once, so each command's line shows before the run goes on to wait on the printer.
void Print(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

// Built on each call from the keyword table, so the help lists exactly the keywords the table
// holds; each keyword with its arguments is left-aligned in 38 columns, followed by its help text.
std::string Help() {
    std::string help = kScriptHelpTop;
    for (const common::DslKeyword& k : common::kDslKeywords)
        help += fmt::format("  {:<38}{}\n", fmt::format("{} {}", k.keyword, k.arguments), k.help);
    return help + kScriptHelpBottom;
}

// A negative depth gives no indent; depth 3 gives six spaces.
std::string Indent(int depth) {
    return std::string(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
}

// Shared by check and run, so a command reads the same in the tree and in the running log.
std::string CommandLine(const common::CDslCommand& command) {
    return Indent(command.depth) + common::ToUtf8(command.marker) + " " + command.Describe() + "\n";
}

// Bytes as hexadecimal lines of 16, with their offset and their printable
// characters; at most the first 256 bytes.
std::string HexDump(const Bytes& bytes, const std::string& indent) {
    // Example: 20 bytes give two rows at offsets 0000 and 0010; the second row has four bytes, and
    // twelve three-space blanks keep its text column aligned with the first. From 300 bytes, 256
    // are shown and "... 44 more bytes" is added.
    constexpr size_t kShown = 256;
    std::string out;
    const size_t shown = std::min(bytes.size(), kShown);
    for (size_t row = 0; row < shown; row += 16) {
        std::string hex, text;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < shown) {
                hex += fmt::format("{:02X} ", bytes[i]);
                // Only printable ASCII, 0x20 to 0x7E, is shown as itself; every other byte shows
                // as '.'.
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        out += fmt::format("{}{:04X}  {} {}\n", indent, row, hex, text);
    }
    if (bytes.size() > shown)
        out += fmt::format("{}... {} more bytes\n", indent, bytes.size() - shown);
    return out;
}

// Example: 40 bytes give 32 hexadecimal pairs and then " ... (40 bytes)", the total size rather
// than the rest.
std::string SentBytes(const Bytes& data) {
    constexpr size_t kShown = 32;
    std::string out;
    for (size_t i = 0; i < data.size() && i < kShown; ++i)
        out += fmt::format("{}{:02X}", i == 0 ? "" : " ", data[i]);
    if (data.size() > kShown)
        out += fmt::format(" ... ({} bytes)", data.size());
    return out;
}

// Shows a run as it goes, and remembers the first failure.
class ConsoleRun final : public common::IDslObserver {
public:
    // options is held by reference, so the DslOptions given must outlive this object; in Run it is
    // declared first and so lives longer.
    ConsoleRun(std::FILE* out, const common::DslOptions& options) : out_(out), options_(options) {}

    void Starting(const common::CDslCommand& command) override {
        Print(out_, CommandLine(command));
    }

    // An iteration line is indented one step deeper than its loop, level with the loop's body.
    void Iteration(const common::CLoopCommand& loop, uint32_t iteration) override {
        Print(out_,
              fmt::format("{}iteration {} of {}\n", Indent(loop.depth + 1), iteration, loop.count));
    }

    void Finished(const common::CDslCommand& command, bool succeeded,
                  const std::string& error) override {
        const std::string indent = Indent(command.depth + 1);
        // Every finished command except a loop is counted, failed ones included; the count is what
        // "commands run" reports on success.
        if (command.type != common::kDslLoop)
            ++executed_;
        if (!succeeded) {
            // A loop fails through a command of its body, which was shown already.
            if (command.type == common::kDslLoop)
                return;
            ++failures_;
            const std::string why = error.empty() ? "the command failed" : error;
            Print(out_, fmt::format("{}failed: {}\n", indent, why));
            // Only the first failure is kept, with its line in the file, its description and its
            // reason, for the message Run prints at the end.
            if (!first_)
                first_ = fmt::format("line {} ({}): {}", command.line, command.Describe(), why);
            return;
        }
        if (command.type == common::kDslSendFile || command.type == common::kDslSendRaw) {
            // The cast relies on the type tag: a send_file or send_raw command is a CSendCommand.
            const auto& send = static_cast<const common::CSendCommand&>(command);
            Print(out_, fmt::format("{}{} {}\n", indent,
                                    options_.suppressTransfers ? "dry run, not sent:" : "sent:",
                                    SentBytes(send.data)));
        } else if (command.type == common::kDslRecv || command.type == common::kDslRecvFile) {
            const auto& recv = static_cast<const common::CRecvCommand&>(command);
            // In a dry run the buffer was never filled, so no dump is printed.
            if (options_.suppressTransfers) {
                Print(out_, indent + "dry run, nothing received\n");
                return;
            }
            Print(out_, HexDump(recv.buffer, indent));
            if (command.type == common::kDslRecvFile) {
                // A recv_file name that starts with '+' means append; the '+' is dropped from the
                // name shown, so "+log.bin" prints "appended to log.bin".
                const bool append = !recv.fileName.empty() && recv.fileName.front() == L'+';
                Print(out_, fmt::format(
                                "{}{} {}\n", indent, append ? "appended to" : "saved to",
                                common::ToUtf8(append ? recv.fileName.substr(1) : recv.fileName)));
            }
        }
    }

    uint32_t executed() const { return executed_; }
    uint32_t failures() const { return failures_; }
    const std::optional<std::string>& first() const { return first_; }

private:
    std::FILE* out_;
    const common::DslOptions& options_;
    uint32_t executed_ = 0;
    uint32_t failures_ = 0;
    std::optional<std::string> first_;
};

// The transport of a dry run: nothing is opened, and no byte may move.
class NoPrinter final : public common::IPrinterComms {
public:
    explicit NoPrinter(int model) : IPrinterComms(model, L"dry run") {}
    // Open and Close do nothing, so RunCommands can use this like any transport; any Write or Read
    // throws, so an attempt to move a byte cannot pass without notice.
    unsigned ReadBlockSize() const override { return 0; }
    void Open() override {}
    void Close() override {}
    uint64_t Write(const uint8_t*, uint64_t, uint32_t) override {
        throw common::TmException("A dry run writes nothing to the printer");
    }
    uint64_t Read(uint8_t*, uint64_t, uint32_t) override {
        throw common::TmException("A dry run reads nothing from the printer");
    }
};

// The first `set` line whose option a run would refuse: its line in the file
// and why.
std::optional<std::pair<uint32_t, std::string>>
FirstOptionProblem(const common::DslCommands& list) {
    // Walks depth first, each loop's body before the commands after the loop, and stops at the
    // first problem; the line returned is fileLine, the line as counted in the file.
    for (const auto& command : list) {
        if (command->type == common::kDslOption) {
            const auto& option = static_cast<const common::COptionCommand&>(*command);
            if (std::string problem = common::DslOptionProblem(option.text); !problem.empty())
                return std::pair{command->fileLine, "set " + option.text + ": " + problem};
        }
        if (command->type == common::kDslLoop)
            if (auto inner =
                    FirstOptionProblem(static_cast<const common::CLoopCommand&>(*command).body))
                return inner;
    }
    return std::nullopt;
}

// Reads and parses FILE strictly; prints why not and returns nothing when it fails.
std::optional<common::DslCommands> Load(const std::string& file, std::FILE* err) {
    const std::wstring path = common::FromPathBytes(file);
    try {
        // The file is read under the same size limit as send_file.
        const Bytes bytes = ReadFileBytes(path, kSendFileLimit);
        common::DslFiles files;
        // The error_code form of absolute does not throw; when it fails, relative names in the
        // script are taken from the path's own parent, which is empty for a bare file name.
        std::error_code ec;
        const std::filesystem::path absolute =
            std::filesystem::absolute(common::ToFsPath(path), ec);
        files.folder =
            common::FromFsPath(ec ? common::ToFsPath(path).parent_path() : absolute.parent_path());
        common::DslCommands commands = common::ParseScript(bytes.data(), bytes.size(), true, files);
        common::AssignDisplayDepths(commands);
        // What a run would refuse only when it reaches the line.
        if (const auto problem = FirstOptionProblem(commands)) {
            Print(err,
                  fmt::format("tm7xx: {} line {}: {}\n", file, problem->first, problem->second));
            return std::nullopt;
        }
        return commands;
    } catch (const common::DslParseError& e) {
        // A fileLine of 0 is reported without a line number.
        if (e.fileLine != 0)
            Print(err, fmt::format("tm7xx: {} line {}: {}\n", file, e.fileLine, e.reason));
        else
            Print(err, fmt::format("tm7xx: {}: {}\n", file, e.reason));
        return std::nullopt;
    } catch (const std::exception& e) {
        // Out of memory too: a script that cannot be held is a script that does not read.
        Print(err, fmt::format("tm7xx: {}: {}\n", file, e.what()));
        return std::nullopt;
    }
}

// What a send sends: the first 32 bytes of send_raw in hexadecimal, the file
// and its size for send_file.
std::string SendDetail(const common::CSendCommand& send) {
    // Used by check: a send_file shows its name and size, a send_raw its first 32 bytes; e.g. 40
    // bytes show 32 pairs and then "… 40 bytes", the total.
    if (send.type == common::kDslSendFile)
        return fmt::format("file: {} ({} bytes)", common::ToUtf8(send.fileName), send.data.size());
    constexpr size_t kShown = 32;
    std::string out = "bytes:";
    for (size_t i = 0; i < send.data.size() && i < kShown; ++i)
        out += fmt::format(" {:02X}", send.data[i]);
    if (send.data.size() > kShown)
        out += fmt::format(" \u2026 {} bytes", send.data.size());
    return out;
}

// count grows by one for each command, loops and loop bodies alike, not per iteration: a loop with
// two commands in its body counts 3. The extra detail line of a send is not counted.
void PrintTree(const common::DslCommands& list, std::string& out, size_t& count) {
    for (const auto& command : list) {
        out += CommandLine(*command);
        ++count;
        if (command->type == common::kDslSendFile || command->type == common::kDslSendRaw)
            out += Indent(command->depth + 1) +
                   SendDetail(static_cast<const common::CSendCommand&>(*command)) + "\n";
        if (command->type == common::kDslLoop)
            PrintTree(static_cast<const common::CLoopCommand&>(*command).body, out, count);
    }
}

int Check(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    Args args(words, {}, {});
    if (args.Positionals().size() != 1)
        throw UsageError("script check wants exactly one FILE");
    // Load has already printed why the file failed, so only the exit code is left to give.
    const auto commands = Load(args.Positionals().front(), err);
    if (!commands)
        return 1;
    std::string tree;
    size_t count = 0;
    PrintTree(*commands, tree, count);
    Print(out, tree + fmt::format("{} commands\n", count));
    return 0;
}

int Run(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // The target options (--usb, --tcp, --model, --name and the like) take values, as do the three
    // run options; --dry-run is the only flag.
    std::set<std::string> valueOptions = kTargetOptions;
    valueOptions.insert({"--read-timeout", "--write-timeout", "--on-error"});
    Args args(words, valueOptions, {"--dry-run"});
    if (args.Positionals().size() != 1)
        throw UsageError("script run wants exactly one FILE");
    // The target and the options are read before the file, so a wrong call is reported before any
    // parse error in the script.
    const PrinterEndpoint endpoint = ParseTarget(args);
    common::DslOptions options;
    // An absent option leaves the value DslOptions starts with; a given one must lie between 100
    // and 3600000 ms.
    if (auto v = args.Value("--read-timeout"))
        options.readTimeoutMs =
            static_cast<uint32_t>(ParseNumber("--read-timeout", *v, 100, 3600000));
    if (auto v = args.Value("--write-timeout"))
        options.writeTimeoutMs =
            static_cast<uint32_t>(ParseNumber("--write-timeout", *v, 100, 3600000));
    if (auto v = args.Value("--on-error")) {
        if (*v != "abort" && *v != "continue")
            throw UsageError("--on-error is abort or continue");
        options.onError =
            *v == "continue" ? common::DslErrorPolicy::Continue : common::DslErrorPolicy::Abort;
    }
    options.suppressTransfers = args.Flag("--dry-run");

    auto commands = Load(args.Positionals().front(), err);
    if (!commands)
        return 1;
    // console and options point at each other: options.observer refers to console, console refers
    // to options; both live until Run returns.
    ConsoleRun console(out, options);
    options.observer = &console;
    bool succeeded = false;
    try {
        if (options.suppressTransfers) {
            // A dry run takes no lock and opens nothing.
            NoPrinter nobody(endpoint.model);
            succeeded = common::RunCommands(*commands, options, nobody);
        } else {
            // The lock is taken before the printer is opened and is held for the whole run; being
            // declared first, it is released only after comms is destroyed.
            PrinterSync lock(endpoint.lockKey, options.syncTimeoutMs);
            auto comms = OpenPrinterComms(endpoint);
            succeeded = common::RunCommands(*commands, options, *comms);
            comms->Close();
        }
    } catch (const common::Exception& e) {
        Print(err, fmt::format("tm7xx: script run failed: {}\n", e.what()));
        return 1;
    }
    if (succeeded) {
        Print(out, fmt::format("script done: {} commands run\n", console.executed()));
        return 0;
    }
    // The value_or texts apply when the observer kept no failure, for example when the only
    // failure it was told of was a loop's, which it does not record.
    if (options.onError == common::DslErrorPolicy::Abort)
        Print(err, fmt::format("tm7xx: script stopped at {}\n",
                               console.first().value_or("a command that failed")));
    else
        Print(err, fmt::format("tm7xx: script finished with {} failed commands; the first at {}\n",
                               console.failures(), console.first().value_or("?")));
    return 1;
}
} // namespace

// With no words the help goes to err and the exit code is 2; an explicit help request sends it to
// out with 0.
int RunScript(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (words.empty()) {
        Print(err, Help());
        return 2;
    }
    if (WantsHelp(words)) {
        Print(out, Help());
        return 0;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (words.front() == "check")
        return Check(rest, out, err);
    if (words.front() == "run")
        return Run(rest, out, err);
    throw UsageError("unknown script command '" + words.front() + "'");
}

} // namespace orva::cli
