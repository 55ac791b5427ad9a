// MaxiCode's drawing: hexagonal modules in offset rows around the bullseye,
// in dots at the printer's resolution (the symbol is about one inch square).
#pragma once

#include "zpl/symbols/symbol.h"
#include "zpl/symbols/zint_symbols.h"

namespace TmZpl::symbols {

// Draws the 33 x 30 module matrix: each module a hexagon on the dots, apart
// from its neighbours (odd rows offset by half a module), and the three
// bullseye rings as runs of dots.
void DrawMaxiCode(const ModuleMatrix& matrix, int32_t dpi, Symbol& out);

} // namespace TmZpl::symbols
