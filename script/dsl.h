// The script language: a line-oriented conversation with a printer. A script
// prints messages, waits, sends files or raw bytes, receives bytes (into a file
// if wanted), repeats blocks and sets the conversation's timeouts and error
// policy. ParseScript turns text into commands; RunCommands runs them on an
// open transport.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/exception.h"
#include "comms/printer_comms.h"

namespace orva::common {

// The command types.
enum DslType : int {
    kDslUnknown = 0,
    kDslMessage = 4,
    kDslWait = 5,
    kDslSendFile = 6,
    kDslSendRaw = 7,
    kDslRecv = 8,
    kDslRecvFile = 9,
    kDslLoop = 10,
    kDslLoopEnd = 11,
    kDslOption = 12,
};

enum class DslErrorPolicy { Abort, Continue };

class CDslCommand;
class CLoopCommand;

// Watches a run: the command-line tool shows each command as it runs.
class IDslObserver {
public:
    virtual ~IDslObserver() = default;
    // Every command the run reaches, in order, the skipped ones included.
    virtual void Starting(const CDslCommand& command) = 0;
    // A command that was executed: whether it succeeded, and why not.
    virtual void Finished(const CDslCommand& command, bool succeeded, const std::string& error) = 0;
    // A loop begins its iteration number `iteration` (from 1).
    virtual void Iteration(const CLoopCommand& loop, uint32_t iteration) = 0;
};

// What `set` changes while a script runs. The starting values are the command-line
// tool's; whoever starts a run may choose others.
inline constexpr uint32_t kDslDefaultReadTimeoutMs = 2000;
inline constexpr uint32_t kDslDefaultWriteTimeoutMs = 10000;
inline constexpr uint32_t kDslDefaultSyncTimeoutMs = 2000;
// `set` raises a timeout of up to this much to it.
inline constexpr uint32_t kDslMinimumTimeoutMs = 100;

struct DslOptions {
    uint32_t readTimeoutMs = kDslDefaultReadTimeoutMs;
    uint32_t writeTimeoutMs = kDslDefaultWriteTimeoutMs;
    uint32_t syncTimeoutMs = kDslDefaultSyncTimeoutMs;
    DslErrorPolicy onError = DslErrorPolicy::Abort;
    bool suppressTransfers = false; // send and receive commands move no bytes
    IDslObserver* observer = nullptr;
};

using DslCommands = std::vector<std::unique_ptr<CDslCommand>>;

class CDslCommand {
public:
    CDslCommand(int type, std::wstring marker) : type(type), marker(std::move(marker)) {}
    CDslCommand(const CDslCommand&) = delete;
    CDslCommand& operator=(const CDslCommand&) = delete;
    virtual ~CDslCommand() = default;

    virtual void SetDepth(int newDepth) { depth = newDepth; }
    virtual void IncrementDepth() { ++depth; }
    virtual std::string Describe() const = 0;
    // Throws common::Exception for a failure it cannot report as false.
    virtual bool Execute(DslOptions& options, IPrinterComms& transport) = 0;
    // Commands a run skips.
    virtual bool IsPassive() const { return false; }

    int type;
    int depth = 0;
    std::wstring marker;
    uint32_t line = 0; // the script line it came from (0: built in code)
    // The same line's number in the file, blank lines counted, for tools that
    // point a person at it (0: built in code).
    uint32_t fileLine = 0;
};

inline const wchar_t* const kDslMarkerCommand = L"\u2022"; // bullet
inline const wchar_t* const kDslMarkerLoop = L"\u250F";    // box corner, down and right
inline const wchar_t* const kDslMarkerLoopEnd = L"\u2517"; // box corner, up and right

class CMessageCommand final : public CDslCommand {
public:
    explicit CMessageCommand(std::string text)
        : CDslCommand(kDslMessage, kDslMarkerCommand), text(std::move(text)) {}
    std::string Describe() const override { return text; }
    bool Execute(DslOptions&, IPrinterComms&) override { return true; }
    bool IsPassive() const override { return true; }

    std::string text;
};

class CWaitCommand final : public CDslCommand {
public:
    CWaitCommand(uint32_t timeMs, std::string text)
        : CDslCommand(kDslWait, kDslMarkerCommand), timeMs(timeMs), text(std::move(text)) {}
    std::string Describe() const override;
    bool Execute(DslOptions& options, IPrinterComms& transport) override;

    uint32_t timeMs;
    std::string text;
};

// send_file (the file's bytes, read when the script is parsed) and send_raw.
class CSendCommand final : public CDslCommand {
public:
    CSendCommand(int type, Bytes data, uint32_t timeoutMs, std::wstring fileName = {})
        : CDslCommand(type, kDslMarkerCommand), data(std::move(data)), timeoutMs(timeoutMs),
          fileName(std::move(fileName)) {}
    std::string Describe() const override;
    bool Execute(DslOptions& options, IPrinterComms& transport) override;

    Bytes data;
    uint32_t timeoutMs;    // 0: the write timeout option
    std::wstring fileName; // send_file: the file the bytes came from
};

// recv and recv_file. The buffer is allocated when the command runs, so that a
// large count costs nothing until then.
class CRecvCommand final : public CDslCommand {
public:
    CRecvCommand(int type, uint64_t count, std::wstring fileName, uint32_t timeoutMs)
        : CDslCommand(type, kDslMarkerCommand), count(count), fileName(std::move(fileName)),
          timeoutMs(timeoutMs) {}
    std::string Describe() const override;
    bool Execute(DslOptions& options, IPrinterComms& transport) override;

    uint64_t count;
    Bytes buffer;          // what the last run received (zero-filled, count bytes)
    std::wstring fileName; // recv_file: "+name" appends to the file
    uint32_t timeoutMs;    // 0: the read timeout option
};

class CLoopCommand final : public CDslCommand {
public:
    CLoopCommand(uint32_t count, uint32_t delayMs)
        : CDslCommand(kDslLoop, kDslMarkerLoop), count(count), delayMs(delayMs) {}
    void IncrementDepth() override;
    std::string Describe() const override;
    bool Execute(DslOptions& options, IPrinterComms& transport) override;

    DslCommands body;
    uint32_t count;
    uint32_t delayMs;
};

class CLoopEndCommand final : public CDslCommand {
public:
    CLoopEndCommand() : CDslCommand(kDslLoopEnd, kDslMarkerLoopEnd) {}
    std::string Describe() const override { return "Loop end"; }
    bool Execute(DslOptions&, IPrinterComms&) override { return true; }
    bool IsPassive() const override { return true; }
};

class COptionCommand final : public CDslCommand {
public:
    explicit COptionCommand(std::string text)
        : CDslCommand(kDslOption, kDslMarkerCommand), text(std::move(text)) {}
    std::string Describe() const override { return "Conf " + text; }
    bool Execute(DslOptions& options, IPrinterComms& transport) override;

    std::string text; // name=value
};

class CUnknownCommand final : public CDslCommand {
public:
    explicit CUnknownCommand(std::string text)
        : CDslCommand(kDslUnknown, kDslMarkerCommand), text(std::move(text)) {}
    std::string Describe() const override { return "Unknown/malformed command: " + text; }
    bool Execute(DslOptions&, IPrinterComms&) override { return false; }
    bool IsPassive() const override { return true; }

    std::string text;
};

// The keywords of the language, with their argument synopses and help texts.
struct DslKeyword {
    const char* keyword;
    int type;
    const char* arguments;
    const char* help;
};
extern const std::array<DslKeyword, 8> kDslKeywords;

// Where a script's files are. Relative names of send_file and recv_file resolve
// against `folder` (empty: the current folder); `read` reads a send_file file
// (null: ReadFileBytes with the 16 MiB limit).
struct DslFiles {
    std::wstring folder;
    std::function<Bytes(const std::wstring& path)> read;
};

// send_file files are read up to this size, all of one script's together: a
// short script must not be able to load gigabytes by naming one file often.
inline constexpr uint64_t kDslFileLimit = 0x1000000;
// recv and recv_file take at most this many bytes; a larger count is refused
// when the script is read.
inline constexpr uint64_t kDslRecvLimit = 0x1000000;
// Loops nest at most this deep; a deeper script is refused when it is parsed.
inline constexpr size_t kDslMaxLoopDepth = 64;

// A script that does not parse, stopped at one line. what() is the parser's
// message; fileLine is the line's number in the file with blank lines counted
// (0 when no line is to blame), and reason says what is wrong without any line
// number.
class DslParseError : public Exception {
  public:
    DslParseError(uint32_t code, std::string message, std::string reason, uint32_t fileLine = 0)
        : Exception(code, std::move(message)), reason(std::move(reason)), fileLine(fileLine) {}
    std::string reason;
    uint32_t fileLine;
};

// Why `set` would refuse its text (name=value) when it runs: "Unrecognized
// option: NAME"; empty for an option it knows.
std::string DslOptionProblem(const std::string& text);

// Throws common::Exception for a script it does not take; in strict mode a line
// that is not a known command is one. So are send_file lines whose files add up
// to more than kDslFileLimit, and a recv count above kDslRecvLimit. What it
// throws for a line is a DslParseError naming that line.
DslCommands ParseScript(const uint8_t* data, uint64_t length, bool strict,
                        const DslFiles& files = {});

// Runs the commands in order; false when a command failed (the run stops there
// with the policy abort, and goes on with continue).
bool RunCommands(DslCommands& list, DslOptions& options, IPrinterComms& transport);

// Sets each command's depth to its nesting level (from `depth`), for display.
void AssignDisplayDepths(DslCommands& list, int depth = 0);

} // namespace orva::common
