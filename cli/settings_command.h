// tm7xx settings: the printer driver's options in the registry, read and saved
// as the utility's Settings page does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

// words are the arguments after "settings". Returns the exit code: 0 done, 1
// the settings could not be written, 2 the tool was called wrongly (the
// message is on err).
int RunSettings(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace orva::cli
