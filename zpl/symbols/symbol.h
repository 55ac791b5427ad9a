// The barcode symbols of the printer dialect: a ^B command's parameters and its
// field data in, black rectangles and human-readable lines out, in dots.
//
// The caller (the printer-dialect interpreter) rotates the symbol per
// `orientation` and places it by ^FO (top-left) or ^FT (bottom-left, at
// `barsBottom`). Everything here is portable and draws nothing itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TmZpl::symbols {

// Dots, in the symbol's own unrotated frame, origin top-left.
struct Rect {
    int32_t x, y, w, h;
};

// A human-readable line; the caller draws it with its own font.
struct TextRun {
    std::string text;
    int32_t x, y; // top-left of the text cell, dots
    int32_t w, h; // the cell the text fills, dots
};

struct Symbol {
    int32_t width = 0, height = 0; // the whole symbol incl. its texts, dots
    int32_t barsBottom = 0;        // y of the bottom of the bars/modules (the ^FT anchor)
    std::vector<Rect> bars;        // black rectangles (adjacent modules may be merged)
    std::vector<TextRun> texts;
    char orientation = 'N'; // N R I B, resolved from the command or the default
    // The narrow module's width in dots: every bar edge lies on a multiple of
    // it (two-width symbols: their narrow elements are this wide). 0 where
    // there is no such grid (MaxiCode).
    int32_t module = 0;
};

struct SymbolRequest {
    // The letter after ^B: 'C' '3' 'A' 'Q' 'X' '7' 'O' 'D' 'E' '8' 'U' '9' '2' 'K' ...
    char type = 0;
    // The ^B command's parameters exactly as given, in order (an empty string is
    // a parameter left out, which takes its default).
    std::vector<std::string> params;
    int32_t moduleWidth = 2;       // ^BY: module width in dots
    float ratio = 3.0f;            // ^BY: wide-to-narrow ratio
    int32_t barHeight = 10;        // ^BY: default bar height in dots
    char defaultOrientation = 'N'; // ^FW
    int32_t dpi = 203;             // printer resolution (some symbols' defaults depend on it)
};

// The dots a printer leaves above a ^BQ symbol, below its field origin.
inline constexpr int32_t kQrTopOffset = 10;

// True when the printer dialect can draw this ^B type.
bool IsSupported(char type);

// Encodes the field data (already ^FH-decoded by the caller). On failure returns
// false and a reason (e.g. "data does not fit QR version 40-L"); `out` is then
// empty and nothing is to be drawn.
bool EncodeSymbol(const SymbolRequest& request, std::string_view data, Symbol& out,
                  std::string& reason);

} // namespace TmZpl::symbols
