/*
 * Returns argv unchanged as the words, treating a negative count as none.
 */
#include "common/command_line.h"

namespace orva::common {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

} // namespace orva::common
