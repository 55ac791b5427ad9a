// zint, the library that encodes most of the printer dialect's symbols, behind
// one small call: data and options in, the module matrix and zint's own
// human-readable text out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TmZpl::symbols {

enum class ZintType {
    Code39,
    Code93,
    Interleaved2of5,
    Codabar,
    Ean, // EAN-13 or EAN-8 by the number of digits
    UpcA,
    UpcE,
    Qr,
    DataMatrix,
    Pdf417,
    Pdf417Truncated,
    Aztec,
    AztecRune,
    MaxiCode,
    Code11,
    EanAddOn, // the two- or five-digit add-on of EAN and UPC, alone
};

struct ZintRequest {
    ZintType type = ZintType::Code39;
    int option1 = -1; // zint's option_1..3: meaning per symbology
    int option2 = 0;
    int option3 = 0;
    bool gs1 = false;        // data is "[AI]data..." (not checked against the AI rules)
    bool squareOnly = false; // Data Matrix: square sizes only
    std::string primary;     // MaxiCode's primary message
    int structuredIndex = 0; // structured append: this symbol (1-based)
    int structuredCount = 0; // ... of this many (0 or 1: none)
};

struct ModuleMatrix {
    int32_t rows = 0, columns = 0;
    std::vector<uint8_t> dark; // rows x columns, row-major
    std::string text;          // zint's human-readable text (linear symbols)

    bool At(int32_t row, int32_t column) const {
        return dark[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                    static_cast<size_t>(column)] != 0;
    }
};

// False with zint's reason when the data cannot be encoded with these options.
bool ZintEncode(const ZintRequest& request, std::string_view data, ModuleMatrix& out,
                std::string& reason);

} // namespace TmZpl::symbols
