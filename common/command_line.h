// The program's arguments as UTF-8 words.
#pragma once

#include <string>
#include <vector>

namespace orva::common {

// Every argument, the program's own name first. A narrow main() gets Windows'
// command line in the ANSI code page, which cannot hold every file name, so
// there the wide command line is read; elsewhere the words are passed on as
// they are (bytes; see FromPathBytes).
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace orva::common
