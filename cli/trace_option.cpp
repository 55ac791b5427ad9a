/*
 * Splits the trace options out of a command's words and, when a trace file is named, installs a
 * process-wide conversation trace that lasts as long as the object. The destructor clears that
 * trace again.
 */
#include "cli/trace_option.h"

#include <optional>

#include "cli/args.h"
#include "common/file_path.h"
#include "comms/conversation_trace.h"

namespace orva::cli {

TraceOption::TraceOption(std::vector<std::string>& words) {
    std::optional<std::string> file;
    bool full = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            // Everything from "--" onward, including the marker itself, is kept as it is, so a
            // "--trace" that comes after it stays an ordinary argument.
            rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (w == "--trace-full") {
            full = true;
        } else if (w == "--trace" || w.rfind("--trace=", 0) == 0) {
            if (file)
                throw UsageError("option --trace given twice");
            if (w == "--trace") {
                if (i + 1 >= words.size())
                    throw UsageError("option --trace needs a value");
                file = words[++i];
            } else {
                // Eight is the length of "--trace=", so "--trace=log.txt" gives "log.txt".
                file = w.substr(8);
            }
            if (file->empty())
                throw UsageError("--trace needs a file name");
        } else {
            rest.push_back(w);
        }
    }
    if (full && !file)
        throw UsageError("--trace-full goes with --trace FILE");
    // The caller's words lose the trace options before the early return, whether or not a file was
    // given.
    words = std::move(rest);
    if (!file)
        return;
    common::ConversationTraceOptions options;
    options.path = common::FsPathFromNarrow(*file);
    options.full = full;
    options.program = "tm7xx";
    trace_ = std::make_shared<common::ConversationTrace>(options);
    common::SetProcessConversationTrace(trace_);
}

// Only an object that installed a trace clears the process trace, so one built without --trace
// leaves any other trace in place.
TraceOption::~TraceOption() {
    if (trace_)
        common::SetProcessConversationTrace(nullptr);
}

} // namespace orva::cli
