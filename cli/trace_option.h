// --trace FILE and --trace-full, which every command that talks to a printer
// takes: the conversations of the run are written to FILE (docs/trace-format.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orva::common {
class ConversationTrace;
}

namespace orva::cli {

// Takes the trace options out of a command's words (before any "--") and, when
// --trace is given, records every conversation of the run into its file until
// it goes out of scope. Throws UsageError for --trace-full without --trace, and
// common::Exception when the file cannot be opened.
class TraceOption {
  public:
    explicit TraceOption(std::vector<std::string>& words);
    ~TraceOption();
    TraceOption(const TraceOption&) = delete;
    TraceOption& operator=(const TraceOption&) = delete;

  private:
    std::shared_ptr<common::ConversationTrace> trace_;
};

} // namespace orva::cli
