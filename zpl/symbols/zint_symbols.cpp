/*
 * Wraps zint behind a single call. ZintEncode maps the ZintType to a zint symbology and copies the
 * request's options into a zint_symbol. A unique_ptr owns that zint_symbol, so ZBarcode_Delete
 * runs on every return path. After encoding, zint's bit-packed rows are unpacked into a
 * ModuleMatrix with one byte per module, in row-major order.
 */
#include "zpl/symbols/zint_symbols.h"

#include <zint.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace TmZpl::symbols {

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintPtr = std::unique_ptr<zint_symbol, ZintDeleter>;

int Symbology(ZintType type) {
    switch (type) {
    case ZintType::Code39:
        return BARCODE_CODE39;
    case ZintType::Code93:
        return BARCODE_CODE93;
    case ZintType::Interleaved2of5:
        return BARCODE_C25INTER;
    case ZintType::Codabar:
        return BARCODE_CODABAR;
    case ZintType::Ean:
        return BARCODE_EANX;
    case ZintType::UpcA:
        return BARCODE_UPCA;
    case ZintType::UpcE:
        return BARCODE_UPCE;
    case ZintType::Qr:
        return BARCODE_QRCODE;
    case ZintType::DataMatrix:
        return BARCODE_DATAMATRIX;
    case ZintType::Pdf417:
        return BARCODE_PDF417;
    case ZintType::Pdf417Truncated:
        return BARCODE_PDF417COMP;
    case ZintType::Aztec:
        return BARCODE_AZTEC;
    case ZintType::AztecRune:
        return BARCODE_AZRUNE;
    case ZintType::MaxiCode:
        return BARCODE_MAXICODE;
    case ZintType::Code11:
        return BARCODE_CODE11;
    case ZintType::EanAddOn:
        return BARCODE_EANX; // two or five digits are the add-on alone
    }
    // Reached only for a value outside the enum's listed cases, which is encoded as Code 39.
    return BARCODE_CODE39;
}

// Far more than any symbol holds; zint refuses long data anyway, this keeps its
// int length from overflowing.
constexpr size_t kMaxData = 65536;

} // namespace

bool ZintEncode(const ZintRequest& request, std::string_view data, ModuleMatrix& out,
                std::string& reason) {
    // `out` is cleared first, so every failure returns an empty matrix.
    out = {};
    if (data.size() > kMaxData) {
        reason = "data too long";
        return false;
    }
    ZintPtr symbol(ZBarcode_Create());
    if (!symbol) {
        reason = "out of memory";
        return false;
    }
    symbol->symbology = Symbology(request.type);
    symbol->option_1 = request.option1;
    symbol->option_2 = request.option2;
    symbol->option_3 = request.option3;
    // squareOnly overrides whatever option3 the request carried.
    if (request.squareOnly)
        symbol->option_3 = DM_SQUARE;
    // GS1NOCHECK_MODE makes zint parse the bracketed AIs without checking their content.
    symbol->input_mode = request.gs1 ? (GS1_MODE | GS1NOCHECK_MODE) : DATA_MODE;
    if (!request.primary.empty()) {
        // The primary message is truncated to fit zint's fixed buffer, leaving one byte for the
        // terminator.
        size_t n = std::min(request.primary.size(), sizeof(symbol->primary) - 1);
        std::memcpy(symbol->primary, request.primary.data(), n);
        symbol->primary[n] = '\0';
    }
    // Structured append is set only for a count above 1, so 0 and 1 both mean a standalone symbol.
    if (request.structuredCount > 1) {
        symbol->structapp.count = request.structuredCount;
        symbol->structapp.index = request.structuredIndex;
    }
    int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size()));
    // Return codes below ZINT_ERROR are warnings, and the symbol is still used. An empty errtxt
    // gets a generic reason.
    if (rc >= ZINT_ERROR) {
        reason = symbol->errtxt[0] ? symbol->errtxt : "cannot be encoded";
        return false;
    }
    out.rows = symbol->rows;
    out.columns = symbol->width;
    // Rejects an empty result, and bounds the size before the loop below reads encoded_data.
    if (out.rows <= 0 || out.columns <= 0 || out.rows > 200 || out.columns > 144 * 8) {
        reason = "no symbol";
        return false;
    }
    out.dark.resize(static_cast<size_t>(out.rows) * static_cast<size_t>(out.columns));
    for (int32_t r = 0; r < out.rows; ++r) {
        for (int32_t c = 0; c < out.columns; ++c) {
            // Column c is bit (c & 7) of byte c >> 3, lowest bit first. For example, column 10 is
            // bit 2 of byte 1.
            out.dark[static_cast<size_t>(r) * static_cast<size_t>(out.columns) +
                     static_cast<size_t>(c)] = (symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1;
        }
    }
    out.text = reinterpret_cast<const char*>(symbol->text);
    return true;
}

} // namespace TmZpl::symbols
