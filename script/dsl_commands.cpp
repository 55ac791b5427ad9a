// What each script command does when it runs, and the run itself.
#include <fstream>
#include <new>

#include <fmt/format.h>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/text.h"
#include "script/dsl.h"
#include "script/dsl_detail.h"

namespace orva::common {

// A non-empty text replaces the default description entirely, so the time is then not shown.
std::string CWaitCommand::Describe() const {
    if (!text.empty())
        return text;
    return fmt::format("Wait for: {}ms", timeMs);
}

// Sleeps through the transport's clock rather than the calling thread, and a time of 0 still makes
// the call.
bool CWaitCommand::Execute(DslOptions&, IPrinterComms& transport) {
    transport.clock().SleepMs(timeMs);
    return true;
}

std::string CSendCommand::Describe() const {
    return std::string("Send ") + "[" + (data.size() <= 32 ? "]" : "+]");
}

// Returns true whenever WriteAll returns, so a failed write can only appear as a thrown
// common::Exception, which RunCommands reports. Empty data or suppressed transfers succeed without
// touching the transport, and a timeout of 0 falls back to the write timeout option.
bool CSendCommand::Execute(DslOptions& options, IPrinterComms& transport) {
    if (data.empty() || options.suppressTransfers)
        return true;
    transport.WriteAll(data.data(), data.size(),
                       timeoutMs != 0 ? timeoutMs : options.writeTimeoutMs);
    return true;
}

std::string CRecvCommand::Describe() const {
    return fmt::format("Recv {} bytes", count);
}

namespace {
// A leading "+" selects append and is stripped from the path, and any other name truncates the
// file. The stream is checked again after close, so a failed write or flush is reported as well as
// a failed open.
void SaveReceived(const std::wstring& name, const Bytes& bytes) {
    const bool append = !name.empty() && name.front() == L'+';
    const std::wstring path = append ? name.substr(1) : name;
    const std::string narrow = ToUtf8(path);
    std::ofstream file(ToFsPath(path),
                       std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!file)
        throw Exception(Exception::Printf, "Cannot open %s for writing", narrow.c_str());
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        throw Exception(Exception::Printf, "Cannot write %s", narrow.c_str());
}
} // namespace

bool CRecvCommand::Execute(DslOptions& options, IPrinterComms& transport) {
    if (count == 0 || options.suppressTransfers)
        return true;
    // Allocation failures become common::Exception because RunCommands catches only that type.
    // Without this, a count that did not pass the parser's limit, such as one set in code, would
    // escape the run.
    try {
        buffer.assign(count, 0);
    } catch (const std::bad_alloc&) {
        throw Exception(Exception::Printf, "Cannot hold %llu bytes to receive",
                        static_cast<unsigned long long>(count));
    } catch (const std::length_error&) {
        throw Exception(Exception::Printf, "Cannot hold %llu bytes to receive",
                        static_cast<unsigned long long>(count));
    }
    transport.SetBufferedRead(true);
    // The file is opened only after ReadExact returns, so a read that throws leaves any existing
    // file as it was.
    transport.ReadExact(buffer.data(), buffer.size(),
                        timeoutMs != 0 ? timeoutMs : options.readTimeoutMs);
    if (type == kDslRecvFile)
        SaveReceived(fileName, buffer);
    return true;
}

void CLoopCommand::IncrementDepth() {
    ++depth;
    for (auto& command : body)
        command->IncrementDepth();
}

std::string CLoopCommand::Describe() const {
    return fmt::format("Loop count={}, delay={}", count, delayMs);
}

// The delay falls only between iterations: count 3 with delay 500 sleeps twice, 1000 ms in all.
// With abort the loop stops at the first failed iteration. With continue every iteration runs, and
// the result is false if any of them failed.
bool CLoopCommand::Execute(DslOptions& options, IPrinterComms& transport) {
    bool succeeded = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && delayMs != 0)
            transport.clock().SleepMs(delayMs);
        if (options.observer != nullptr)
            options.observer->Iteration(*this, i + 1);
        if (!RunCommands(body, options, transport)) {
            succeeded = false;
            if (options.onError == DslErrorPolicy::Abort)
                return false;
        }
    }
    return succeeded;
}

namespace {
// name=value as `set` reads it: both in lower case.
std::pair<std::string, std::string> OptionParts(const std::string& text) {
    // The value is lowered too, so on_error=Continue matches. Without "=" the whole text is the
    // name and the value is empty.
    std::string lower = text;
    for (char& c : lower)
        c = dsl::ToLowerAscii(c);
    const size_t eq = lower.find('=');
    return {lower.substr(0, eq), eq == std::string::npos ? std::string() : lower.substr(eq + 1)};
}
} // namespace

std::string DslOptionProblem(const std::string& text) {
    const std::string name = OptionParts(text).first;
    for (const char* known : {"on_error", "read_timeout", "write_timeout", "sync_timeout"})
        if (name == known)
            return {};
    return FormatPrintf("Unrecognized option: %s", name.c_str());
}

bool COptionCommand::Execute(DslOptions& options, IPrinterComms&) {
    const auto [name, value] = OptionParts(text);
    if (name == "on_error") {
        // Any value but continue, including an empty or misspelled one, selects abort.
        options.onError = value == "continue" ? DslErrorPolicy::Continue : DslErrorPolicy::Abort;
        return true;
    }
    uint32_t* timeout = name == "read_timeout"    ? &options.readTimeoutMs
                        : name == "write_timeout" ? &options.writeTimeoutMs
                        : name == "sync_timeout"  ? &options.syncTimeoutMs
                                                  : nullptr;
    // An unknown name fails by throwing, and RunCommands reports the message as this command's
    // error.
    if (timeout == nullptr)
        throw Exception(Exception::Printf, "Unrecognized option: %s", name.c_str());
    // A value that does not start with a digit leaves the timeout unchanged. A number that
    // overflows reads as 0, so it becomes 100, just as 50 does.
    if (!value.empty() && dsl::IsDigit(value.front())) {
        const uint32_t ms = dsl::ReadNumber<uint32_t>(value);
        *timeout = ms <= kDslMinimumTimeoutMs ? kDslMinimumTimeoutMs : ms;
    }
    return true;
}

bool RunCommands(DslCommands& list, DslOptions& options, IPrinterComms& transport) {
    bool succeeded = true;
    for (auto& command : list) {
        // The observer is told of every command, the passive ones skipped just below included.
        if (options.observer != nullptr)
            options.observer->Starting(*command);
        // Unknown commands, loop ends and messages are only shown.
        if (command->type == kDslUnknown || command->IsPassive())
            continue;
        bool done = false;
        std::string error;
        // Only common::Exception is caught and turned into a failure with its message, so any
        // other exception leaves the run.
        try {
            done = command->Execute(options, transport);
        } catch (const Exception& e) {
            error = e.what();
        }
        if (options.observer != nullptr)
            options.observer->Finished(*command, done, error);
        if (!done) {
            // A loop that failed counts as a failure too: with abort, the run
            // ends with the loop that stopped.
            succeeded = false;
            if (options.onError == DslErrorPolicy::Abort)
                return false;
        }
    }
    return succeeded;
}

// Sets absolute depths by recursion, whereas IncrementDepth shifts a loop and its body by one
// level.
void AssignDisplayDepths(DslCommands& list, int depth) {
    for (auto& command : list) {
        command->SetDepth(depth);
        if (command->type == kDslLoop)
            AssignDisplayDepths(static_cast<CLoopCommand&>(*command).body, depth + 1);
    }
}

} // namespace orva::common
