// Code 128 as a ZPL printer encodes it (^BC): the four modes, the invocation
// codes that pick code sets and function characters, and FNC1 for GS1.
#pragma once

#include "zpl/symbols/symbol_parts.h"

#include <string>
#include <string_view>
#include <vector>

namespace TmZpl::symbols {

struct Code128Encoding {
    std::vector<int> values; // the start character and the data, without check and stop
    std::string text;        // the human-readable line
};

// mode: 'N' (invocation codes, code set B unless a start code is given), 'A'
// (automatic code sets), 'U' (the 19-digit case code with FNC1 and its check
// digit) or 'D' (GS1: FNC1 first, AIs in parentheses on the line only).
// uccCheckDigit appends a modulo-10 check digit to all-digit data (modes N and A).
// Every byte string has an encoding: bytes outside a code set go in by a shift,
// a switch or FNC4.
void EncodeCode128(std::string_view data, char mode, bool uccCheckDigit, Code128Encoding& out);

// The bars of the encoded values with the check character, the stop and its
// final bar; `width` gets the symbol's width. Modules are `moduleWidth` dots.
std::vector<BarRun> Code128Bars(const std::vector<int>& values, int32_t moduleWidth,
                                int32_t& width);

} // namespace TmZpl::symbols
