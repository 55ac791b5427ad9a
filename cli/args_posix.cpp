#include "cli/args.h"

namespace orva::cli {

void UseUtf8Console() {}

} // namespace orva::cli
