// tm7xx logs: the driver's log folder, listed, cleared and saved as a ZIP
// archive with the same code as the utility's Logs page.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

// words are the arguments after "logs". Returns the exit code: 0 done, 1 the
// operation failed, 2 the tool was called wrongly (the message is on err).
int RunLogs(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// Where `logs clear` reads its confirmation, and whether a person is there to
// answer (the plain RunLogs: standard input, when it is a terminal).
struct LogsConsole {
    std::FILE* in = stdin;
    bool interactive = false;
};
int RunLogs(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
            const LogsConsole& console);

} // namespace orva::cli
