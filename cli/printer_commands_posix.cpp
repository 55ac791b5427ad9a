#include <unistd.h>

#include "cli/printer_commands.h"

namespace orva::cli {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

} // namespace orva::cli
