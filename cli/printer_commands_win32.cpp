#include <io.h>

#include "cli/printer_commands.h"

namespace orva::cli {

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

} // namespace orva::cli
