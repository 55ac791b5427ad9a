// The script parser: lines become commands, loops collect their bodies.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/read_file.h"
#include "common/text.h"
#include "script/dsl.h"
#include "script/dsl_detail.h"

namespace orva::common {

// Parse matches keywords by its own string comparisons, so changing this table changes only the
// synopses and help texts.
const std::array<DslKeyword, 8> kDslKeywords{{
    {"msg", kDslMessage, "text", "Print arbitrary text to the output."},
    {"sleep", kDslWait, "time_ms [, text]",
     "Sleep for time_ms. Optional text to replace default one."},
    {"send_file", kDslSendFile, "filename [, timeout]",
     "Send file contents to the printer. Optional custom timeout."},
    {"send_raw", kDslSendRaw, "hexstr [, timeout]",
     "Send immediate hex data to the printer. Optional custom timeout."},
    {"recv", kDslRecv, "bcount [, timeout]",
     "Receive bcount bytes from the printer. Optional custom timeout."},
    {"recv_file", kDslRecvFile, "bcount, file [, timeout]",
     "Receive bcount bytes and save to file. Add + before filename to append"},
    {"loop", kDslLoop, "N[, delay] | end",
     "Begin loop with N iterations and optional delay. Or mark end of loop."},
    {"set", kDslOption, "option=value",
     "Options: read_timeout=N, write_timeout=N, on_error=abort|continue"},
}};

namespace {
using dsl::ReadNumber;
using dsl::Trim;

// A larger loop delay is clamped to this.
constexpr uint32_t kMaxLoopDelayMs = 3600000; // one hour
// Hex text longer than this converts to no bytes, which send_raw then refuses.
constexpr size_t kMaxHexText = 0x1000000;

// The argument pieces: split at commas, trimmed, empty ones dropped.
std::vector<std::string_view> Pieces(std::string_view rest) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view piece = Trim(rest.substr(0, comma));
        if (!piece.empty())
            pieces.push_back(piece);
        if (comma == std::string_view::npos)
            return pieces;
        rest.remove_prefix(comma + 1);
    }
}


// Two digits a byte from the start; an odd count gives the first digit a byte
// of its own. Stops at the first pair that is not two digits.
Bytes HexToBytes(std::string_view text) {
    Bytes out;
    if (text.empty() || text.front() == '\0' || text.size() > kMaxHexText)
        return out;
    size_t i = 0;
    if (text.size() % 2 == 1) {
        const int d = HexDigitValue(text[0]);
        if (d < 0)
            return out;
        out.push_back(static_cast<uint8_t>(d));
        i = 1;
    }
    out.reserve(out.size() + (text.size() - i) / 2);
    for (; i + 1 < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

class LineParser {
public:
    explicit LineParser(const DslFiles& files) : files_(files) {}

    // The command for one trimmed, non-empty line that is not a comment.
    std::unique_ptr<CDslCommand> Parse(std::string_view line, uint32_t number) {
        // Keyword and arguments split at the first space only, so a line with no space, such as
        // "loop" or a keyword followed only by a tab, is an unknown command.
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return Unknown(line);
        std::string keyword(Trim(line.substr(0, space)));
        for (char& c : keyword)
            c = dsl::ToLowerAscii(c);
        const std::string_view rest = Trim(line.substr(space + 1));
        if (rest.empty())
            return Unknown(line);

        // msg keeps the rest of the line as it stands, commas included.
        if (keyword == "msg")
            return std::make_unique<CMessageCommand>(std::string(rest));
        // A time that does not start with a digit reads as 0 ms. The text after the first comma
        // replaces the default description.
        if (keyword == "sleep") {
            const size_t comma = rest.find(',');
            std::string text;
            if (comma != std::string_view::npos)
                text = std::string(Trim(rest.substr(comma + 1)));
            return std::make_unique<CWaitCommand>(ReadNumber<uint32_t>(Trim(rest.substr(0, comma))),
                                                  std::move(text));
        }
        // The option text is not checked here; DslOptionProblem and the command's Execute judge
        // it.
        if (keyword == "set")
            return std::make_unique<COptionCommand>(std::string(rest));
        if (keyword == "loop") {
            // Only a lowercase "end" closes a loop. "END" falls through to the count, reads as 0
            // and makes the line unknown, and so does a count that overflows uint32.
            if (rest == "end")
                return std::make_unique<CLoopEndCommand>();
            const auto pieces = Pieces(rest);
            if (pieces.empty() || pieces.size() > 2)
                return Unknown(line);
            const uint32_t count = ReadNumber<uint32_t>(pieces[0]);
            if (count == 0)
                return Unknown(line);
            const uint32_t delay =
                pieces.size() > 1 ? std::min(ReadNumber<uint32_t>(pieces[1]), kMaxLoopDelayMs) : 0;
            return std::make_unique<CLoopCommand>(count, delay);
        }

        const auto pieces = Pieces(rest);
        if (keyword == "send_file") {
            if (pieces.empty() || pieces.size() > 2)
                return Unknown(line);
            // The file is read now, at parse time, from the resolved path, while the command keeps
            // the name as written for display.
            const std::wstring path = Resolve(FromUtf8(pieces[0]));
            Bytes data = Load(path, number);
            return std::make_unique<CSendCommand>(kDslSendFile, std::move(data),
                                                  Timeout(pieces, 1), FromUtf8(pieces[0]));
        }
        if (keyword == "send_raw") {
            if (pieces.empty() || pieces.size() > 2)
                return Unknown(line);
            // An empty conversion throws instead of giving an unknown command, so it stops the
            // parse even outside strict mode.
            Bytes data = HexToBytes(pieces[0]);
            if (data.empty())
                throw Exception("Failed to convert hex string to binary data");
            return std::make_unique<CSendCommand>(kDslSendRaw, std::move(data), Timeout(pieces, 1));
        }
        if (keyword == "recv") {
            if (pieces.empty() || pieces.size() > 2)
                return Unknown(line);
            const uint64_t count = ReadNumber<uint64_t>(pieces[0]);
            if (count == 0)
                return Unknown(line);
            CheckRecvCount(count, number);
            return std::make_unique<CRecvCommand>(kDslRecv, count, std::wstring(),
                                                  Timeout(pieces, 1));
        }
        if (keyword == "recv_file") {
            if (pieces.size() < 2 || pieces.size() > 3)
                return Unknown(line);
            const uint64_t count = ReadNumber<uint64_t>(pieces[0]);
            if (count == 0)
                return Unknown(line);
            CheckRecvCount(count, number);
            // Resolve sees the name without its "+", so "+out.bin" becomes "+" followed by the
            // name under the script's folder, and SaveReceived still appends.
            std::wstring name = FromUtf8(pieces[1]);
            // "+name" appends; the "+" is not part of the name.
            if (name.front() == L'+')
                name = L"+" + Resolve(name.substr(1));
            else
                name = Resolve(name);
            return std::make_unique<CRecvCommand>(kDslRecvFile, count, std::move(name),
                                                  Timeout(pieces, 2));
        }
        return Unknown(line);
    }

private:
    static std::unique_ptr<CDslCommand> Unknown(std::string_view line) {
        return std::make_unique<CUnknownCommand>(std::string(line));
    }

    // Throws without a file line, and ParseScript adds it when it rethrows.
    static void CheckRecvCount(uint64_t count, uint32_t number) {
        if (count > kDslRecvLimit) {
            const std::string reason =
                FormatPrintf("recv of %llu bytes; a receive takes at most %llu bytes",
                             static_cast<unsigned long long>(count),
                             static_cast<unsigned long long>(kDslRecvLimit));
            throw DslParseError(0, FormatPrintf("Line %u: %s", number, reason.c_str()), reason);
        }
    }

    // A send_file file, within what is left of the script's load limit. The
    // size is looked at first, so that an oversized file is never read.
    Bytes Load(const std::wstring& path, uint32_t number) {
        // With 10 MiB already loaded, 6 MiB are left, so a 7 MiB file is refused before it is
        // read. The size read is checked again, because the stat may fail or a custom reader may
        // return other bytes. A file larger than the whole limit passes the size test and is left
        // to the reader.
        const uint64_t left = kDslFileLimit - loaded_;
        std::error_code ec;
        const auto size = std::filesystem::file_size(ToFsPath(path), ec);
        if (!ec && size > left && size <= kDslFileLimit)
            TooMuch(number);
        Bytes data = files_.read ? files_.read(path) : ReadFileBytes(path, kDslFileLimit);
        if (data.size() > left)
            TooMuch(number);
        loaded_ += data.size();
        return data;
    }

    [[noreturn]] static void TooMuch(uint32_t number) {
        const std::string reason =
            FormatPrintf("the files of the script's send_file lines add up to more than %llu bytes",
                         static_cast<unsigned long long>(kDslFileLimit));
        throw DslParseError(0, FormatPrintf("Line %u: %s", number, reason.c_str()), reason);
    }

    // A missing timeout is 0, which the commands replace by the matching option when they run.
    static uint32_t Timeout(const std::vector<std::string_view>& pieces, size_t index) {
        return pieces.size() > index ? ReadNumber<uint32_t>(pieces[index]) : 0;
    }

    // A relative name is taken from the script's folder, when it has one.
    std::wstring Resolve(const std::wstring& name) const {
        // An empty folder, an empty name or an absolute name leaves the name unchanged.
        if (files_.folder.empty() || name.empty())
            return name;
        const std::filesystem::path path = ToFsPath(name);
        if (!path.is_relative())
            return name;
        return FromFsPath(ToFsPath(files_.folder) / path);
    }

    // Refers to the caller's DslFiles, so the parser must not outlive the argument passed to
    // ParseScript.
    const DslFiles& files_;
    // Accumulates across every line of one script, so the limit covers the script's send_file
    // lines together.
    uint64_t loaded_ = 0; // bytes of send_file files so far
};
} // namespace

DslCommands ParseScript(const uint8_t* data, uint64_t length, bool strict, const DslFiles& files) {
    DslCommands list;
    std::vector<size_t> openLoops; // positions in `list`
    LineParser parser(files);
    // A null pointer reads as an empty script, whatever the length.
    const std::string_view text(reinterpret_cast<const char*>(data), data ? length : 0);
    uint32_t lineNumber = 0;
    uint32_t fileLine = 0; // blank lines counted, for the person who reads the file
    size_t start = 0;
    // The <= reads a final line that has no newline. A trailing newline yields one more empty
    // piece, which is skipped, and empty input makes one pass with an empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++fileLine;
        // Empty lines are not lines at all: they do not count.
        if (raw.empty())
            continue;
        ++lineNumber;
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#')
            continue;

        std::unique_ptr<CDslCommand> command;
        try {
            command = parser.Parse(line, lineNumber);
        } catch (const DslParseError& e) {
            throw DslParseError(e.code(), e.what(), e.reason, fileLine);
        } catch (const Exception& e) {
            throw DslParseError(e.code(), e.what(), e.what(), fileLine);
        }
        command->line = lineNumber;
        command->fileLine = fileLine;
        switch (command->type) {
        case kDslLoop:
            // openLoops holds one entry per enclosing loop, so the 65th nested loop is refused.
            if (openLoops.size() >= kDslMaxLoopDepth)
                throw DslParseError(0,
                                    FormatPrintf("Loops nested deeper than %d levels on line %d",
                                                 static_cast<int>(kDslMaxLoopDepth),
                                                 static_cast<int>(lineNumber)),
                                    FormatPrintf("loops nested deeper than %d levels",
                                                 static_cast<int>(kDslMaxLoopDepth)),
                                    fileLine);
            openLoops.push_back(list.size());
            list.push_back(std::move(command));
            break;
        case kDslLoopEnd: {
            if (openLoops.empty())
                throw DslParseError(0, "Loop end without loop begin", "loop end without loop begin",
                                    fileLine);
            // Everything pushed since the matching loop becomes its body, and the loop end stays
            // after the loop in the enclosing list. Inner loops fold first, so at the outer end
            // the inner loop and its end move into the outer body together.
            const size_t at = openLoops.back();
            openLoops.pop_back();
            if (list[at]->type != kDslLoop)
                throw Exception("Bad command at start pos. Loop start is expected.");
            auto& loop = static_cast<CLoopCommand&>(*list[at]);
            const auto first = list.begin() + static_cast<ptrdiff_t>(at + 1);
            loop.body.insert(loop.body.end(), std::make_move_iterator(first),
                             std::make_move_iterator(list.end()));
            list.erase(first, list.end());
            list.push_back(std::move(command));
            break;
        }
        // Outside strict mode an unknown line is dropped and never reaches the list.
        case kDslUnknown:
            if (strict)
                throw DslParseError(
                    0, FormatPrintf("Unsupported command on line %d", static_cast<int>(lineNumber)),
                    "not a command: " + std::string(line), fileLine);
            break;
        default:
            list.push_back(std::move(command));
            break;
        }
    }
    // The error points at the innermost loop that is still open.
    if (!openLoops.empty())
        throw DslParseError(0, "Loop begin not terminated with loop end",
                            "loop begin not terminated with loop end",
                            list[openLoops.back()]->fileLine);
    return list;
}

} // namespace orva::common
