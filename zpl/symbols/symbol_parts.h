// Pieces shared by the symbol encoders: reading a ^B command's parameters, and
// laying out a linear symbol's bars and human-readable line.
#pragma once

#include "zpl/symbols/symbol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TmZpl::symbols {

// The parameters of one ^B command, read as a printer reads them: an empty or
// unreadable parameter takes its default, numbers are clamped to their range.
class Params {
  public:
    explicit Params(const std::vector<std::string>& params) : params_(params) {}

    // The parameter at `index` with surrounding spaces removed; empty when left out.
    std::string_view Raw(size_t index) const;
    // N, R, I or B (either case); anything else takes `fallback`.
    char Orientation(size_t index, char fallback) const;
    // Y or N (either case); anything else takes `fallback`.
    bool YesNo(size_t index, bool fallback) const;
    // A decimal integer clamped to [low, high]; `fallback` when left out or not a number.
    int32_t Int(size_t index, int32_t fallback, int32_t low, int32_t high) const;
    // The first character upper-cased, or `fallback` when left out.
    char Letter(size_t index, char fallback) const;

  private:
    const std::vector<std::string>& params_;
};

// A bar of a linear symbol: x and width in dots.
struct BarRun {
    int32_t x, w;
};

// Where the human-readable line of a linear symbol goes.
enum class TextPlace { None, Below, Above };

// The height of the human-readable cell for a module width: the printers' line
// grows with the module so that it stays readable beside wide bars.
int32_t TextHeight(int32_t moduleWidth);

// Lays out a linear symbol: bars of `barHeight` dots, `width` dots wide, and the
// text centred under (or over) them.
void LayoutLinear(const std::vector<BarRun>& bars, int32_t width, int32_t barHeight,
                  TextPlace place, const std::string& text, int32_t moduleWidth, Symbol& out);

// Merges the set modules of each row of a module matrix into rectangles.
// `modules(row, column)` says whether a module is dark; every row is
// `rowHeight` dots high and every module `moduleWidth` dots wide.
template <typename IsSet>
void MatrixToRects(int32_t rows, int32_t columns, int32_t moduleWidth, int32_t rowHeight,
                   IsSet&& modules, std::vector<Rect>& out) {
    for (int32_t r = 0; r < rows; ++r) {
        int32_t c = 0;
        while (c < columns) {
            if (!modules(r, c)) {
                ++c;
                continue;
            }
            int32_t start = c;
            while (c < columns && modules(r, c))
                ++c;
            out.push_back(
                Rect{start * moduleWidth, r * rowHeight, (c - start) * moduleWidth, rowHeight});
        }
    }
}

// The printers' default module size of the matrix symbols (QR, Aztec) at a resolution.
int32_t DefaultMagnification(int32_t dpi);

// The GS1 modulo-10 check digit of a string of digits.
char Gs1CheckDigit(std::string_view digits);

} // namespace TmZpl::symbols
