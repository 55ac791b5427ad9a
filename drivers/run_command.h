// Running a system tool as a child process with its output captured. Windows only.
#pragma once

#include <string>

namespace orva::common {

// Runs the command line (no application name: the program is the line's first
// argument) with standard output and error on one pipe, waits for it without a
// time limit while draining the pipe, and throws Win32Exception when it cannot
// start and Exception (the exit code, the whole output) when it ends non-zero.
void RunCommand(const std::wstring& commandLine);

} // namespace orva::common
