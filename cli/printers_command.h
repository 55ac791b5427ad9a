// tm7xx printers: the network printer list the utility's Printers page shows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {

// words are the arguments after "printers". Exit codes: 0 done, 1 the list or
// the printer failed, 2 the tool was called wrongly.
int RunPrinters(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace orva::cli
