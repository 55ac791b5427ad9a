// tm7xx status, version, netcfg and firmware: the printer's own requests, as the
// utility's Management page makes them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

// words are the arguments after the command's name. Exit codes: 0 done, 1 the
// printer conversation failed, 2 the tool was called wrongly.
int RunStatus(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);
int RunVersion(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);
int RunNetcfg(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);
int RunFirmware(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// True when the stream is a terminal (a progress bar then redraws one line).
bool IsTerminal(std::FILE* stream);

// While it lives, Ctrl+C (SIGINT; on Windows also Ctrl+Break) is only noted,
// so that a long conversation can stop at a step where the printer is in a
// state that can be told; a second one ends the program as usual.
class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
    static bool Requested();
};

} // namespace orva::cli
