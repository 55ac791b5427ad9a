#include "zpl/symbols/symbol.h"

#include "zpl/symbols/code128.h"
#include "zpl/symbols/gs1.h"
#include "zpl/symbols/maxicode.h"
#include "zpl/symbols/symbol_parts.h"
#include "zpl/symbols/zint_symbols.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace TmZpl::symbols {

namespace {

// No label is this large (the engine refuses labels over 3600 x 21600); a
// symbol past it is data that has run away, not something to draw.
constexpr int64_t kMaxExtent = 32000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int32_t ModuleWidth(const SymbolRequest& r) {
    return std::clamp(r.moduleWidth, 1, 10);
}

// ^BY's ratio applies in whole dots: the wide element is the module times the
// ratio, truncated, and always wider than the narrow one.
int32_t WideWidth(const SymbolRequest& r) {
    float ratio = r.ratio;
    if (!(ratio >= 2.0f))
        ratio = ratio < 2.0f ? 2.0f : 3.0f; // NaN takes the default
    ratio = std::min(ratio, 3.0f);
    int32_t narrow = ModuleWidth(r);
    int32_t wide = static_cast<int32_t>(static_cast<float>(narrow) * ratio + 1e-4f);
    return std::max(wide, narrow + 1);
}

int32_t BarHeight(const SymbolRequest& r, const Params& p, size_t index) {
    int32_t fallback = std::clamp(r.barHeight, 1, static_cast<int32_t>(kMaxExtent));
    return p.Int(index, fallback, 1, static_cast<int32_t>(kMaxExtent));
}

TextPlace Place(const Params& p, size_t lineIndex, size_t aboveIndex) {
    if (!p.YesNo(lineIndex, true))
        return TextPlace::None;
    return p.YesNo(aboveIndex, false) ? TextPlace::Above : TextPlace::Below;
}

bool Fail(std::string& reason, std::string text, Symbol& out) {
    reason = std::move(text);
    out = Symbol{};
    return false;
}

bool CheckExtent(Symbol& out, std::string& reason) {
    if (out.width > kMaxExtent || out.height > kMaxExtent)
        return Fail(reason, "symbol larger than 32000 dots", out);
    return true;
}

// The bars of row 0 of a zint symbol whose elements are one or two modules wide
// (Code 39, Interleaved 2 of 5, Codabar): a one-module element is narrow, a
// wider one wide, each in whole dots from ^BY.
std::vector<BarRun> TwoWidthBars(const ModuleMatrix& m, int32_t narrow, int32_t wide,
                                 int32_t& width) {
    std::vector<BarRun> bars;
    int64_t x = 0;
    int32_t c = 0;
    while (c < m.columns) {
        bool dark = m.At(0, c);
        int32_t start = c;
        while (c < m.columns && m.At(0, c) == dark)
            ++c;
        int32_t w = (c - start) == 1 ? narrow : wide;
        if (dark)
            bars.push_back(BarRun{static_cast<int32_t>(std::min<int64_t>(x, kMaxExtent + 1)), w});
        x += w;
    }
    width = static_cast<int32_t>(std::min<int64_t>(x, kMaxExtent + 1));
    return bars;
}

// The bars of row 0 at a fixed module width (Code 93, EAN/UPC).
std::vector<BarRun> ModuleBars(const ModuleMatrix& m, int32_t module, int32_t offset,
                               std::vector<int32_t>* startModules = nullptr) {
    std::vector<BarRun> bars;
    int32_t c = 0;
    while (c < m.columns) {
        if (!m.At(0, c)) {
            ++c;
            continue;
        }
        int32_t start = c;
        while (c < m.columns && m.At(0, c))
            ++c;
        bars.push_back(BarRun{offset + start * module, (c - start) * module});
        if (startModules)
            startModules->push_back(start);
    }
    return bars;
}

bool Linear(const SymbolRequest& r, const Params& p, ZintRequest zr, std::string_view data,
            size_t heightIndex, size_t lineIndex, size_t aboveIndex, bool twoWidths,
            const std::string* text, Symbol& out, std::string& reason, const char* name) {
    ModuleMatrix m;
    if (!ZintEncode(zr, data, m, reason))
        return Fail(reason, std::string(name) + ": " + reason, out);
    int32_t width = 0;
    std::vector<BarRun> bars;
    if (twoWidths) {
        bars = TwoWidthBars(m, ModuleWidth(r), WideWidth(r), width);
    } else {
        bars = ModuleBars(m, ModuleWidth(r), 0);
        width = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(m.columns) * ModuleWidth(r), kMaxExtent + 1));
    }
    LayoutLinear(bars, width, BarHeight(r, p, heightIndex), Place(p, lineIndex, aboveIndex),
                 text ? *text : m.text, ModuleWidth(r), out);
    return CheckExtent(out, reason);
}

bool Code128(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
             std::string& reason) {
    // Even digit pairs take 5.5 modules a character: longer data cannot fit,
    // and is refused before it is encoded.
    if (static_cast<int64_t>(data.size()) * 11 / 2 > kMaxExtent)
        return Fail(reason, "Code 128: symbol larger than 32000 dots", out);
    char mode = p.Letter(5, 'N');
    if (mode != 'U' && mode != 'A' && mode != 'D')
        mode = 'N';
    Code128Encoding enc;
    EncodeCode128(data, mode, p.YesNo(4, false), enc);
    int64_t modules = static_cast<int64_t>(enc.values.size() + 2) * 11 + 2;
    if (modules * ModuleWidth(r) > kMaxExtent)
        return Fail(reason, "Code 128: symbol larger than 32000 dots", out);
    int32_t width = 0;
    std::vector<BarRun> bars = Code128Bars(enc.values, ModuleWidth(r), width);
    LayoutLinear(bars, width, BarHeight(r, p, 1), Place(p, 2, 3), enc.text, ModuleWidth(r), out);
    return CheckExtent(out, reason);
}

// ---- EAN / UPC ---------------------------------------------------------------

// A UPC-A number (number system and ten digits) in its zero-suppressed UPC-E
// form (number system and six digits), or empty when it has none.
std::string SuppressZeros(const std::string& a) {
    if (a.size() != 11 || (a[0] != '0' && a[0] != '1'))
        return {};
    std::string m = a.substr(1, 5), p = a.substr(6, 5);
    std::string e;
    if (m.compare(3, 2, "00") == 0 && m[2] <= '2' && p.compare(0, 2, "00") == 0)
        e = m.substr(0, 2) + p.substr(2, 3) + m[2];
    else if (m.compare(3, 2, "00") == 0 && p.compare(0, 3, "000") == 0)
        e = m.substr(0, 3) + p.substr(3, 2) + "3";
    else if (m[4] == '0' && p.compare(0, 4, "0000") == 0)
        e = m.substr(0, 4) + p.substr(4, 1) + "4";
    else if (m[4] != '0' && p.compare(0, 4, "0000") == 0 && p[4] >= '5')
        e = m + p.substr(4, 1);
    else
        return {};
    return a.substr(0, 1) + e;
}

struct Span {
    int32_t firstModule, modules;
};

bool EanUpc(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
            std::string& reason) {
    const char type = r.type;
    const char* name = type == 'E'   ? "EAN-13"
                       : type == '8' ? "EAN-8"
                       : type == 'U' ? "UPC-A"
                                     : "UPC-E";
    std::string digits;
    for (char c : data) {
        if (!IsDigit(c))
            return Fail(reason, std::string(name) + ": the data may hold digits only", out);
        digits.push_back(c);
    }
    ZintRequest zr;
    // The printer computes the check digit: one given with the data is dropped,
    // short data is padded with leading zeros.
    size_t length = type == 'E' ? 12 : type == '8' ? 7 : 11;
    if (type == '9') {
        zr.type = ZintType::UpcE;
        if (digits.size() <= 7) {
            digits.insert(0, 7 - digits.size(), '0');
        } else if (digits.size() == 8) {
            digits.resize(7);
        } else {
            if (digits.size() > 11)
                digits.resize(11);
            digits.insert(0, 11 - digits.size(), '0');
            std::string e = SuppressZeros(digits);
            if (e.empty())
                return Fail(reason, "UPC-E: " + digits + " has no zero-suppressed form", out);
            digits = e;
        }
    } else {
        zr.type = type == 'U' ? ZintType::UpcA : ZintType::Ean;
        if (digits.size() > length)
            digits.resize(length);
        digits.insert(0, length - digits.size(), '0');
    }
    ModuleMatrix m;
    if (!ZintEncode(zr, digits, m, reason))
        return Fail(reason, std::string(name) + ": " + reason, out);
    std::string text;
    for (char c : m.text) {
        if (IsDigit(c))
            text.push_back(c);
    }

    const int32_t mw = ModuleWidth(r);
    const int32_t h = BarHeight(r, p, 1);
    const TextPlace place = Place(p, 2, 3);
    const bool showCheck = (type == 'U' || type == '9') ? p.YesNo(4, true) : true;
    if (place != TextPlace::Below) {
        std::vector<BarRun> bars = ModuleBars(m, mw, 0);
        LayoutLinear(bars, m.columns * mw, h, place, text, mw, out);
        return CheckExtent(out, reason);
    }

    // The digits sit under the bars between the guards, which reach down
    // beside them; the number system and check digits of UPC and the first
    // digit of EAN-13 stand outside the bars. The bars start at the field's
    // origin, as on a printer: the leading digit stands to the left of it.
    std::vector<Span> guards;
    std::vector<std::pair<Span, std::string>> groups;
    bool lead = type != '8';
    bool trail = (type == 'U' || type == '9') && showCheck;
    std::string leadText, trailText;
    if (type == 'E' && text.size() == 13) {
        guards = {{0, 3}, {45, 5}, {92, 3}};
        leadText = text.substr(0, 1);
        groups = {{{3, 42}, text.substr(1, 6)}, {{50, 42}, text.substr(7, 6)}};
    } else if (type == '8' && text.size() == 8) {
        guards = {{0, 3}, {31, 5}, {64, 3}};
        groups = {{{3, 28}, text.substr(0, 4)}, {{36, 28}, text.substr(4, 4)}};
    } else if (type == 'U' && text.size() == 12) {
        guards = {{0, 10}, {45, 5}, {85, 10}};
        leadText = text.substr(0, 1);
        trailText = text.substr(11, 1);
        groups = {{{10, 35}, text.substr(1, 5)}, {{50, 35}, text.substr(6, 5)}};
    } else if (type == '9' && text.size() == 8) {
        guards = {{0, 3}, {45, 6}};
        leadText = text.substr(0, 1);
        trailText = text.substr(7, 1);
        groups = {{{3, 42}, text.substr(1, 6)}};
    } else {
        return Fail(reason, std::string(name) + ": unexpected encoding of " + digits, out);
    }
    const int32_t textHeight = TextHeight(mw);
    const int32_t descent = textHeight / 2;
    const int32_t offset = 0;
    std::vector<int32_t> starts;
    std::vector<BarRun> bars = ModuleBars(m, mw, offset, &starts);
    for (size_t i = 0; i < bars.size(); ++i) {
        bool guard = false;
        for (const Span& g : guards)
            guard = guard || (starts[i] >= g.firstModule && starts[i] < g.firstModule + g.modules);
        out.bars.push_back(Rect{bars[i].x, 0, bars[i].w, guard ? h + descent : h});
    }
    out.barsBottom = h;
    const int32_t textY = h + mw;
    for (const auto& [span, group] : groups)
        out.texts.push_back(
            TextRun{group, offset + span.firstModule * mw, textY, span.modules * mw, textHeight});
    if (lead)
        out.texts.push_back(TextRun{leadText, -9 * mw, textY, 7 * mw, textHeight});
    int32_t barsEnd = offset + m.columns * mw;
    out.width = barsEnd;
    out.module = mw;
    if (trail) {
        out.texts.push_back(TextRun{trailText, barsEnd + 2 * mw, textY, 7 * mw, textHeight});
        out.width = barsEnd + 9 * mw;
    }
    out.height = std::max(h + descent, textY + textHeight);
    return CheckExtent(out, reason);
}

// ^BS o,h,f,g: the two- or five-digit add-on of EAN and UPC, drawn on its
// own beside the main symbol; its digits stand above the bars by default.
bool EanAddOn(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
              std::string& reason) {
    std::string digits;
    for (char c : data) {
        if (!IsDigit(c))
            return Fail(reason, "UPC/EAN add-on: the data may hold digits only", out);
        digits.push_back(c);
    }
    // Two digits or five: shorter data is padded with leading zeros, longer cut.
    const size_t length = digits.size() <= 2 ? 2 : 5;
    if (digits.size() > length)
        digits.resize(length);
    digits.insert(0, length - digits.size(), '0');
    ZintRequest zr;
    zr.type = ZintType::EanAddOn;
    ModuleMatrix m;
    if (!ZintEncode(zr, digits, m, reason))
        return Fail(reason, "UPC/EAN add-on: " + reason, out);
    const int32_t mw = ModuleWidth(r);
    std::vector<BarRun> bars = ModuleBars(m, mw, 0);
    const TextPlace place = !p.YesNo(2, true)  ? TextPlace::None
                            : p.YesNo(3, true) ? TextPlace::Above
                                               : TextPlace::Below;
    LayoutLinear(bars, m.columns * mw, BarHeight(r, p, 1), place, digits, mw, out);
    return CheckExtent(out, reason);
}

// ---- two-dimensional symbols ---------------------------------------------------

void MatrixSymbol(const ModuleMatrix& m, int32_t moduleWidth, int32_t rowHeight, Symbol& out) {
    MatrixToRects(
        m.rows, m.columns, moduleWidth, rowHeight,
        [&](int32_t row, int32_t col) { return m.At(row, col); }, out.bars);
    out.width = m.columns * moduleWidth;
    out.height = m.rows * rowHeight;
    out.module = moduleWidth;
    out.barsBottom = out.height;
}

bool Qr(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
        std::string& reason) {
    // ^BQ is always drawn upright; model 1 is encoded as model 2, which every
    // reader of today reads.
    out.orientation = 'N';
    int32_t magnification = p.Int(2, DefaultMagnification(r.dpi), 1, 100);
    char level = p.Letter(3, 'Q');
    int32_t mask = p.Int(4, 7, 0, 7);
    std::string_view payload = data;
    // The field data starts with the error correction level and the input
    // mode: "QA,<data>" (automatic) or "MM,<mode><data>" (manual).
    auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (data.size() >= 3 && data[2] == ',' &&
        std::string_view("HQML").find(upper(data[0])) != std::string_view::npos &&
        (upper(data[1]) == 'A' || upper(data[1]) == 'M')) {
        level = upper(data[0]);
        bool manual = upper(data[1]) == 'M';
        payload = data.substr(3);
        if (manual && !payload.empty()) {
            char mode = upper(payload[0]);
            if (mode == 'B' && payload.size() >= 5 && IsDigit(payload[1]) && IsDigit(payload[2]) &&
                IsDigit(payload[3]) && IsDigit(payload[4])) {
                size_t count =
                    static_cast<size_t>((payload[1] - '0') * 1000 + (payload[2] - '0') * 100 +
                                        (payload[3] - '0') * 10 + (payload[4] - '0'));
                payload = payload.substr(5, count);
            } else if (mode == 'N' || mode == 'A' || mode == 'K' || mode == 'B') {
                payload = payload.substr(1);
            }
        }
    }
    if (std::string_view("HQML").find(level) == std::string_view::npos)
        level = 'Q';
    ZintRequest zr;
    zr.type = ZintType::Qr;
    zr.option1 = level == 'L' ? 1 : level == 'M' ? 2 : level == 'Q' ? 3 : 4;
    zr.option3 = (mask + 1) << 8;
    ModuleMatrix m;
    if (!ZintEncode(zr, payload, m, reason))
        return Fail(reason, std::string("data does not fit QR version 40-") + level + ": " + reason,
                    out);
    MatrixSymbol(m, magnification, magnification, out);
    // A printer leaves 10 dots above a QR code: ^FO is that far above the symbol.
    for (Rect& bar : out.bars)
        bar.y += kQrTopOffset;
    out.height += kQrTopOffset;
    out.barsBottom = out.height;
    return CheckExtent(out, reason);
}

// Data Matrix ECC 200 sizes, zint's size option 1.. in order: rows x columns.
constexpr std::array<std::pair<int, int>, 30> kDataMatrixSizes{{
    {10, 10}, {12, 12}, {14, 14}, {16, 16}, {18, 18},   {20, 20},   {22, 22},   {24, 24},
    {26, 26}, {32, 32}, {36, 36}, {40, 40}, {44, 44},   {48, 48},   {52, 52},   {64, 64},
    {72, 72}, {80, 80}, {88, 88}, {96, 96}, {104, 104}, {120, 120}, {132, 132}, {144, 144},
    {8, 18},  {8, 32},  {12, 26}, {12, 36}, {16, 36},   {16, 48},
}};

bool DataMatrix(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
                std::string& reason) {
    int32_t quality = p.Int(2, 200, 0, 200);
    if (quality != 200)
        return Fail(reason,
                    "Data Matrix quality " + std::to_string(quality) +
                        " (ECC 000-140) is not supported; only ECC 200 is",
                    out);
    int32_t columns = p.Int(3, 0, 0, 144);
    int32_t rows = p.Int(4, 0, 0, 144);
    std::string_view escape = p.Raw(6);
    char esc = escape.empty() ? '~' : escape.front();
    bool square = p.Int(7, 1, 1, 2) == 1;

    // Escape sequences: <esc>1 is FNC1 (first: a GS1 symbol; later: the
    // separator GS), <esc>dNNN a byte by its decimal value, <esc><esc> the
    // escape character itself.
    std::string plain;
    bool gs1 = false;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == esc && i + 1 < data.size()) {
            char k = data[i + 1];
            if (k == '1') {
                if (plain.empty() && !gs1)
                    gs1 = true;
                else
                    plain.push_back('\x1D');
                ++i;
                continue;
            }
            if ((k == 'd' || k == 'D') && i + 4 < data.size() && IsDigit(data[i + 2]) &&
                IsDigit(data[i + 3]) && IsDigit(data[i + 4])) {
                int v = (data[i + 2] - '0') * 100 + (data[i + 3] - '0') * 10 + (data[i + 4] - '0');
                if (v <= 255) {
                    plain.push_back(static_cast<char>(v));
                    i += 4;
                    continue;
                }
            }
            if (k == esc) {
                plain.push_back(esc);
                ++i;
                continue;
            }
        }
        plain.push_back(data[i]);
    }
    ZintRequest zr;
    zr.type = ZintType::DataMatrix;
    zr.squareOnly = square;
    std::string sizeText;
    for (size_t i = 0; i < kDataMatrixSizes.size(); ++i) {
        if (kDataMatrixSizes[i].first == rows && kDataMatrixSizes[i].second == columns) {
            zr.option2 = static_cast<int>(i + 1);
            sizeText = " " + std::to_string(rows) + "x" + std::to_string(columns);
        }
    }
    std::string encoded = plain;
    if (gs1) {
        std::vector<Gs1Element> elements;
        if (SplitGs1Raw(plain, '\x1D', elements)) {
            zr.gs1 = true;
            encoded.clear();
            for (const Gs1Element& e : elements)
                encoded += "[" + e.ai + "]" + e.data;
        }
    }
    ModuleMatrix m;
    if (!ZintEncode(zr, encoded, m, reason))
        return Fail(reason, "data does not fit Data Matrix" + sizeText + ": " + reason, out);
    // The element size; without it the ^BY height is the symbol's height.
    int32_t module = p.Int(1, 0, 0, 1000);
    if (module == 0)
        module = std::max(1, std::clamp(r.barHeight, 1, 32000) / m.rows);
    MatrixSymbol(m, module, module, out);
    return CheckExtent(out, reason);
}

bool Pdf417(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
            std::string& reason) {
    ZintRequest zr;
    zr.type = p.YesNo(5, false) ? ZintType::Pdf417Truncated : ZintType::Pdf417;
    zr.option1 = p.Int(2, 0, 0, 8);
    zr.option2 = p.Int(3, 0, 0, 30);
    zr.option3 = p.Int(4, 0, 0, 90);
    if (zr.option3 != 0 && zr.option3 < 3)
        zr.option3 = 3;
    // The row height; without it the ^BY height is the symbol's height.
    const int32_t rowHeightGiven = p.Int(1, 0, 0, 32000);
    auto rowHeightOf = [&](const ModuleMatrix& matrix) {
        return rowHeightGiven != 0
                   ? rowHeightGiven
                   : std::max(1, std::clamp(r.barHeight, 1, 32000) / std::max(1, matrix.rows));
    };
    ModuleMatrix m;
    if (zr.option2 == 0) {
        // Without a column count a printer chooses the columns (and the rows)
        // that make the symbol about half as high as it is wide. The symbol
        // grows wider and lower with every column: the first column count at
        // which it is at most half as high as wide is found by halving, then
        // it or the one before it, whichever comes nearer.
        struct Trial {
            bool ok = false;
            ModuleMatrix matrix;
            double ratio = INFINITY; // twice the height over the width
        };
        std::array<Trial, 31> trials{};
        std::array<bool, 31> tried{};
        auto trial = [&](int columns) -> Trial& {
            Trial& t = trials[static_cast<size_t>(columns)];
            if (!tried[static_cast<size_t>(columns)]) {
                tried[static_cast<size_t>(columns)] = true;
                ZintRequest request = zr;
                request.option2 = columns;
                std::string why;
                t.ok = ZintEncode(request, data, t.matrix, why);
                if (t.ok)
                    t.ratio = 2.0 * t.matrix.rows * rowHeightOf(t.matrix) /
                              (static_cast<double>(t.matrix.columns) * ModuleWidth(r));
            }
            return t;
        };
        int low = 1, high = 31; // 31: no column count makes it low enough
        while (low < high) {
            const int middle = (low + high) / 2;
            if (trial(middle).ratio > 1)
                low = middle + 1;
            else
                high = middle;
        }
        const Trial* best = nullptr;
        for (const int columns : {low - 1, low}) {
            if (columns < 1 || columns > 30)
                continue;
            const Trial& t = trial(columns);
            if (t.ok && (!best || std::abs(std::log(t.ratio)) < std::abs(std::log(best->ratio))))
                best = &t;
        }
        if (best)
            m = best->matrix;
    }
    if (m.rows == 0 && !ZintEncode(zr, data, m, reason))
        return Fail(reason, "data does not fit PDF417: " + reason, out);
    const int32_t rowHeight = rowHeightOf(m);
    MatrixSymbol(m, ModuleWidth(r), rowHeight, out);
    return CheckExtent(out, reason);
}

bool Aztec(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
           std::string& reason) {
    int32_t magnification = p.Int(1, DefaultMagnification(r.dpi), 1, 100);
    int32_t control = p.Int(3, 0, 0, 300);
    ZintRequest zr;
    zr.type = ZintType::Aztec;
    std::string what = "Aztec";
    if (control >= 1 && control <= 99) {
        // A minimum error correction percentage: zint's levels are 10, 23, 36 and 50 %.
        zr.option1 = control <= 10 ? 1 : control <= 23 ? 2 : control <= 36 ? 3 : 4;
    } else if (control >= 101 && control <= 104) {
        zr.option2 = control - 100;
        what += " compact " + std::to_string(control - 100) + "-layer";
    } else if (control >= 201 && control <= 232) {
        zr.option2 = control - 200 + 4;
        what += " " + std::to_string(control - 200) + "-layer";
    } else if (control == 300) {
        zr.type = ZintType::AztecRune;
        what = "Aztec rune";
    }
    int32_t count = p.Int(5, 1, 1, 26);
    if (count > 1) {
        zr.structuredCount = count;
        zr.structuredIndex = 1;
    }
    ModuleMatrix m;
    if (!ZintEncode(zr, data, m, reason))
        return Fail(reason, "data does not fit " + what + ": " + reason, out);
    MatrixSymbol(m, magnification, magnification, out);
    return CheckExtent(out, reason);
}

bool MaxiCodeSymbol(const SymbolRequest& r, const Params& p, std::string_view data, Symbol& out,
                    std::string& reason) {
    int32_t mode = p.Int(0, 2, 2, 6);
    int32_t number = p.Int(1, 1, 1, 8);
    int32_t total = p.Int(2, 1, 1, 8);
    ZintRequest zr;
    zr.type = ZintType::MaxiCode;
    zr.option1 = mode;
    if (total > 1) {
        zr.structuredCount = total;
        zr.structuredIndex = std::min(number, total);
    }
    std::string_view message = data;
    if (mode == 2 || mode == 3) {
        // The high-priority message comes first, as the carriers send it:
        // class of service (3), country (3), postal code (9 digits in mode 2,
        // 6 characters in mode 3). zint takes them as postal code, country,
        // class.
        size_t postal = mode == 2 ? 9 : 6;
        if (data.size() < 6 + postal)
            return Fail(reason,
                        "MaxiCode mode " + std::to_string(mode) + ": the data must start with " +
                            "class, country and a " + std::to_string(postal) +
                            "-character postal code",
                        out);
        std::string_view service = data.substr(0, 3);
        std::string_view country = data.substr(3, 3);
        std::string_view code = data.substr(6, postal);
        zr.primary = std::string(code) + std::string(country) + std::string(service);
        message = data.substr(6 + postal);
    }
    ModuleMatrix m;
    if (!ZintEncode(zr, message, m, reason))
        return Fail(reason, "MaxiCode: " + reason, out);
    DrawMaxiCode(m, r.dpi, out);
    return CheckExtent(out, reason);
}

} // namespace

bool IsSupported(char type) {
    switch (type) {
    case 'C':
    case '3':
    case 'A':
    case '2':
    case 'K':
    case 'E':
    case '8':
    case 'U':
    case '9':
    case 'Q':
    case 'X':
    case '7':
    case 'O':
    case '0':
    case 'D':
    case '1':
    case 'S':
        return true;
    default:
        return false;
    }
}

bool EncodeSymbol(const SymbolRequest& request, std::string_view data, Symbol& out,
                  std::string& reason) {
    out = Symbol{};
    reason.clear();
    Params p(request.params);
    char fallback = request.defaultOrientation;
    if (fallback != 'N' && fallback != 'R' && fallback != 'I' && fallback != 'B')
        fallback = 'N';
    // Every type but MaxiCode takes its orientation first.
    out.orientation = request.type == 'D' ? fallback : p.Orientation(0, fallback);
    bool ok = false;
    switch (request.type) {
    case 'C':
        ok = Code128(request, p, data, out, reason);
        break;
    case '3': {
        // ^B3 o,e,h,f,g: e is the modulo-43 check digit.
        ZintRequest zr;
        zr.type = ZintType::Code39;
        zr.option2 = p.YesNo(1, false) ? 1 : 0;
        std::string upper(data);
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        ok = Linear(request, p, zr, upper, 2, 3, 4, true, nullptr, out, reason, "Code 39");
        break;
    }
    case 'A': {
        // ^BA o,h,f,g,e: e shows the two check characters on the line.
        ZintRequest zr;
        zr.type = ZintType::Code93;
        std::string text(data);
        ok = Linear(request, p, zr, data, 1, 2, 3, false, p.YesNo(4, false) ? nullptr : &text, out,
                    reason, "Code 93");
        break;
    }
    case '2': {
        // ^B2 o,h,f,g,e: e is the modulo-10 check digit. Odd data gets a leading zero.
        ZintRequest zr;
        zr.type = ZintType::Interleaved2of5;
        zr.option2 = p.YesNo(4, false) ? 1 : 0;
        ok =
            Linear(request, p, zr, data, 1, 2, 3, true, nullptr, out, reason, "Interleaved 2 of 5");
        break;
    }
    case 'K': {
        // ^BK o,e,h,f,g,k,l: k and l are the start and stop characters.
        ZintRequest zr;
        zr.type = ZintType::Codabar;
        zr.option2 = p.YesNo(1, false) ? 1 : 0;
        auto startStop = [](char c) { return c == 'A' || c == 'B' || c == 'C' || c == 'D'; };
        char start = p.Letter(5, 'A');
        char stop = p.Letter(6, 'A');
        std::string full;
        full.push_back(startStop(start) ? start : 'A');
        full.append(data);
        full.push_back(startStop(stop) ? stop : 'A');
        ok = Linear(request, p, zr, full, 2, 3, 4, true, nullptr, out, reason, "Codabar");
        break;
    }
    case 'E':
    case '8':
    case 'U':
    case '9':
        ok = EanUpc(request, p, data, out, reason);
        break;
    case 'Q':
        ok = Qr(request, p, data, out, reason);
        break;
    case 'X':
        ok = DataMatrix(request, p, data, out, reason);
        break;
    case '7':
        ok = Pdf417(request, p, data, out, reason);
        break;
    case 'O':
    case '0': // ^B0 is ^BO by its other name
        ok = Aztec(request, p, data, out, reason);
        break;
    case '1': {
        // ^B1 o,e,h,f,g: e Y is one check digit, N (the default) two.
        ZintRequest zr;
        zr.type = ZintType::Code11;
        zr.option2 = p.YesNo(1, false) ? 1 : 0;
        ok = Linear(request, p, zr, data, 2, 3, 4, true, nullptr, out, reason, "Code 11");
        break;
    }
    case 'S':
        ok = EanAddOn(request, p, data, out, reason);
        break;
    case 'D':
        ok = MaxiCodeSymbol(request, p, data, out, reason);
        break;
    default:
        return Fail(reason, std::string("the printer dialect draws no ^B") + request.type, out);
    }
    if (!ok)
        out = Symbol{};
    return ok;
}

} // namespace TmZpl::symbols
