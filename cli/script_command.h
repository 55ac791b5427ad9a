// tm7xx script check | run: printer conversation scripts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

// words are the arguments after "script". Exit codes: 0 done, 1 the script did
// not parse or a command failed, 2 the tool was called wrongly.
int RunScript(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace orva::cli
