// The tm7xx commands. RunCli returns the process exit code: 0 success, 1 the
// operation failed, 2 the tool was called wrongly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

int RunCli(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace orva::cli
