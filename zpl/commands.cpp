/*
 * Turns one tokenized ZPL command into a command object and gives each object its description text
 * and its effect on a ZplContext. Each constructor reads the token's parameters once into optional
 * fields, with small helpers that round, range-check, clamp or pick a letter, so a missing or
 * out-of-range parameter either becomes unset or is pulled to a bound. apply() then changes
 * context fields, the storage records or the canvas, often reading what earlier commands left
 * there, such as the field origin a box is drawn at. MakeZplCommand picks the class from the two
 * code letters, with a generic unsupported command for the rest.
 */
#include "zpl/commands.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace TmZpl {

namespace {
using Pieces = ZplPieces;

// Returned for not-a-number and huge values, so any range check whose top is below it rejects
// them.
constexpr int64_t kVeryLarge = std::numeric_limits<int64_t>::max();

// An index past the end gives an empty view, so a parameter left off the end reads as empty
// instead of running out of bounds.
std::string_view Piece(const Pieces& p, size_t i) { return i < p.size() ? p[i] : std::string_view(); }

// Every reader but a few splits its parameter text at commas, whatever the
// delimiter setting says.
Pieces CommaParams(const ZplToken& token) { return SplitParams(token.params(), ','); }

// ASCII only and without locale; any other byte passes through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A number taken to the nearest integer, halves away from zero. Infinite and
// not-a-number values come out beyond every range.
std::optional<int64_t> Rounded(std::string_view text) {
    // std::round rounds halves away from zero: "2.5" gives 3 and "-2.5" gives -3.
    const auto v = ParseNumber(text);
    if (!v)
        return std::nullopt;
    // Not-a-number is pushed above every range so that the callers reject it or clamp it to their
    // top.
    if (std::isnan(*v))
        return kVeryLarge;
    const double r = std::round(*v);
    // The ±4e18 bounds lie inside the int64 range, so the cast below always gets a representable
    // value; infinities land here too.
    if (r >= 4e18)
        return kVeryLarge;
    if (r <= -4e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// The value as an unsigned 32-bit number would read it: negatives are very large.
int64_t AsUnsigned(int64_t v) {
    // -1 reads as 4294967295 and -4294967296 as 0; anything more negative becomes kVeryLarge, so a
    // negative value fails any small unsigned range.
    if (v >= 0)
        return v;
    if (v >= -4294967296ll)
        return v + 4294967296ll;
    return kVeryLarge;
}

// A value outside [lowest, highest] is rejected (unset), not clamped. For example "-1" with
// 0..32000 and isUnsigned becomes 4294967295 and is dropped.
std::optional<int64_t> InRange(std::string_view text, int64_t lowest, int64_t highest,
                               bool isUnsigned = false) {
    auto v = Rounded(text);
    if (!v)
        return std::nullopt;
    const int64_t x = isUnsigned ? AsUnsigned(*v) : *v;
    if (x < lowest || x > highest)
        return std::nullopt;
    return x;
}

// The cast keeps the value as long as the range lies within 32 bits, as it does for every caller
// here.
std::optional<int32_t> InRange32(std::string_view text, int64_t lowest, int64_t highest,
                                 bool isUnsigned = false) {
    auto v = InRange(text, lowest, highest, isUnsigned);
    return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

// Saturates instead of rejecting, so the result is always set: 5000000000 becomes 2147483647.
std::optional<int32_t> Clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The first byte, upper-cased, when it is one of `letters`.
std::optional<char> Letter(std::string_view piece, std::string_view letters, bool upper = true) {
    if (piece.empty())
        return std::nullopt;
    const char c = upper ? Upper(piece.front()) : piece.front();
    if (letters.find(c) == std::string_view::npos)
        return std::nullopt;
    return c;
}

// The justification digit 0, 1 or 2, kept as its character code.
std::optional<int32_t> Justification(std::string_view piece) {
    if (piece.empty() || piece.front() < '0' || piece.front() > '2')
        return std::nullopt;
    return static_cast<int32_t>(piece.front());
}

// The default text form of a value, or "---" when it was not given.
template <class T>
std::string Show(const std::optional<T>& v) {
    if (!v)
        return "---";
    if constexpr (std::is_same_v<T, char>)
        return std::string(1, *v);
    else if constexpr (std::is_same_v<T, uint8_t>)
        return std::string(1, static_cast<char>(*v));
    else if constexpr (std::is_enum_v<T>)
        return std::string(1, static_cast<char>(*v));
    else if constexpr (std::is_same_v<T, std::string>)
        return *v;
    else
        return fmt::format("{}", *v);
}
} // namespace

// The code holds the first letter in its high byte and the second in its low byte, the same split
// MakeZplCommand makes.
ZplCommand::ZplCommand(uint16_t code)
    : code_(code), letters_{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} {}

std::string ZplCommand::describe() const { return std::string(letters()); }

// The default: commands that are only read and described leave the context untouched.
void ZplCommand::apply(ZplContext&) const {}

// The whole parameter text is one number, checked against the bounds given as template arguments;
// outside them the value stays unset.
template <uint16_t Code, int64_t Lowest, int64_t Highest, bool Unsigned>
ZplRangedParamCmd<Code, Lowest, Highest, Unsigned>::ZplRangedParamCmd(const ZplToken& token)
    : value(InRange(token.params(), Lowest, Highest, Unsigned)) {}

// ---- format and field structure ----
void ZplFieldEndCmd::apply(ZplContext& context) const { context.EndField(); }
// Marks the current field as reversed in the context; the drawing itself is left to the context.
void ZplFieldReverseCmd::apply(ZplContext& context) const { context.SetFieldReverse(); }
std::string ZplFieldDataCmd::describe() const { return "Data: " + data; }
// The data string is handed over as it was read; how it is drawn is decided by the context from
// the field settings.
void ZplFieldDataCmd::apply(ZplContext& context) const { context.DrawField(data); }

std::string ZplChangeCaretCmd::describe() const { return "SetCaret: " + Show(value); }
std::string ZplChangeDelimCmd::describe() const { return "SetDelim: " + Show(value); }
std::string ZplChangeTildeCmd::describe() const { return "SetTilde: " + Show(value); }

// ---- single-letter settings ----
ZplHexIndicatorCmd::ZplHexIndicatorCmd(const ZplToken& token) {
    // Index 3 is the byte right after the caret and the two code letters.
    if (token.text.size() > 3) {
        const uint8_t c = static_cast<uint8_t>(token.text[3]);
        // A zero byte or a caret or tilde leaves the value unset, so apply falls back to '_'.
        if (c != 0 && c != '^' && c != '~')
            value = c;
    }
}
std::string ZplHexIndicatorCmd::describe() const { return "HexEsc: " + Show(value); }
void ZplHexIndicatorCmd::apply(ZplContext& context) const {
    // Set on every apply, so an FH with no valid byte sets '_' again instead of keeping an earlier
    // indicator.
    context.hexIndicator = value.value_or('_');
}

std::string ZplPrintDensityCmd::describe() const { return "PrintDensity: " + Show(value); }
void ZplPrintDensityCmd::apply(ZplContext& context) const {
    // Only Half turns half density on; any other value, or none, turns it off.
    context.SetHalfDensity(value == v2::PrintDensity::Half);
}
std::string ZplConfigActionCmd::describe() const { return "Config: " + Show(value); }
std::string ZplLabelReverseCmd::describe() const { return "LabelReservse: " + Show(value); }
std::string ZplMediaTrackCmd::describe() const { return "MediaTracking: " + Show(value); }
std::string ZplMediaTypeCmd::describe() const { return "MediaType: " + Show(value); }
std::string ZplPrintMirrorCmd::describe() const { return "PrintMirror: " + Show(value); }
std::string ZplPrintOrientCmd::describe() const {
    return std::string("PrintOrient: ") +
           (value == v2::PrintOrient::Inverted ? "Inverted" : "Normal");
}
void ZplPrintOrientCmd::apply(ZplContext& context) const {
    // Only Inverted sets the flag; an unset or other value clears it.
    context.inverted = value == v2::PrintOrient::Inverted;
}

ZplSetZplVerCmd::ZplSetZplVerCmd(const ZplToken& token) {
    // Only '1' or '2' is kept, as its character code; any other byte leaves the version unset.
    if (token.text.size() > 3 && (token.text[3] == '1' || token.text[3] == '2'))
        version = static_cast<int32_t>(token.text[3]);
}
std::string ZplSetZplVerCmd::describe() const { return "Set ZPL: v" + Show(version); }

// ---- ranged single numbers ----
std::string ZplSetDarknessCmd::describe() const { return "SetDarkness: " + Show(value); }
std::string ZplMediaDarkCmd::describe() const { return "MediaDarkness: " + Show(value); }
std::string ZplLabelTopCmd::describe() const { return "LabelTop: " + Show(value); }
std::string ZplTearoffAdjCmd::describe() const { return "TearOff Adj: " + Show(value); }
std::string ZplPrintWidthCmd::describe() const { return "PrintWidth: " + Show(value); }
std::string ZplLabelShiftCmd::describe() const { return "LabelShift: " + Show(value); }

ZplBackfeedSeqCmd::ZplBackfeedSeqCmd(const ZplToken& token) {
    // A letter right after the code letters selects a fixed split; anything else falls to the
    // numeric reading below.
    const char c = token.text.size() > 3 ? Upper(token.text[3]) : '\0';
    switch (c) {
    case 'A': before = 100; after = 0; return;
    case 'B': before = 0; after = 100; return;
    case 'N': before = 90; after = 10; return;
    case 'O': before = 0; after = 0; return;
    default: break;
    }
    // Set before the number is read, so an unreadable or out-of-range number leaves before unset
    // and after at 10.
    after = 10;
    // The tens digit picks the split, held to 1..9: "35" gives 30/70, "0" gives 10/90, "100" gives
    // 90/10.
    if (auto v = InRange(token.params(), 0, 100, true)) {
        int64_t k = *v / 10;
        if (k == 0)
            k = 1;
        if (k > 9)
            k = 9;
        before = static_cast<int32_t>(k * 10);
        after = static_cast<int32_t>(100 - k * 10);
    }
}
std::string ZplBackfeedSeqCmd::describe() const {
    return fmt::format("BackfeedSeq: {}%/{}%", Show(before), Show(after));
}

// ---- positions ----
ZplLabelHomeCmd::ZplLabelHomeCmd(const ZplToken& token) {
    // Unlike most readers this one splits at the token's delimiter instead of at commas.
    const Pieces p = SplitParams(token.params(), token.delimiter);
    x = InRange32(Piece(p, 0), 0, 32000, true);
    y = InRange32(Piece(p, 1), 0, 32000, true);
}
std::string ZplLabelHomeCmd::describe() const {
    return fmt::format("LabelHome: [{}, {}]", Show(x), Show(y));
}
void ZplLabelHomeCmd::apply(ZplContext& context) const {
    // Only the coordinates that were given overwrite the home; an unset one keeps the earlier
    // value.
    if (x)
        context.labelHomeX = x;
    if (y)
        context.labelHomeY = y;
}

namespace {
// x, y and justification of FO and FT.
struct Position {
    std::optional<int32_t> x, y, justification;
};
// Both coordinates are unsigned 0..32000, so negative values are rejected, not clamped.
Position ReadPosition(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    return {InRange32(Piece(p, 0), 0, 32000, true), InRange32(Piece(p, 1), 0, 32000, true),
            Justification(Piece(p, 2))};
}
} // namespace

ZplFieldOriginCmd::ZplFieldOriginCmd(const ZplToken& token) {
    const Position at = ReadPosition(token);
    x = at.x;
    y = at.y;
    justification = at.justification;
}
std::string ZplFieldOriginCmd::describe() const {
    return fmt::format("FieldOrigin: [{}, {}], Align={}", Show(x), Show(y), Show(justification));
}
// Only the coordinates are applied here; the justification is kept for describe.
void ZplFieldOriginCmd::apply(ZplContext& context) const {
    if (x)
        context.fieldOriginX = x;
    if (y)
        context.fieldOriginY = y;
}

ZplFieldTypesetCmd::ZplFieldTypesetCmd(const ZplToken& token) {
    const Position at = ReadPosition(token);
    x = at.x;
    y = at.y;
    justification = at.justification;
}
std::string ZplFieldTypesetCmd::describe() const {
    return fmt::format("FieldTypeset: [{}, {}], Align={}", Show(x), Show(y), Show(justification));
}

// Any first byte is taken, upper-cased, without being checked against a set of orientations.
ZplFieldOrientCmd::ZplFieldOrientCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    if (!Piece(p, 0).empty())
        orientation = Upper(Piece(p, 0).front());
    justification = Justification(Piece(p, 1));
}
// Both fields are written on every apply, so an FW without parameters resets them to 'N' and '0'.
void ZplFieldOrientCmd::apply(ZplContext& context) const {
    context.fieldOrientation = orientation.value_or('N');
    context.fieldJustification = static_cast<char>(justification.value_or('0'));
}

ZplTextBlockCmd::ZplTextBlockCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // A missing width becomes 0 and an overlarge one saturates, so the width is always set.
    block.width = Clamp32(Rounded(Piece(p, 0)).value_or(0));
    if (auto v = Rounded(Piece(p, 1)))
        block.maxLines = *v == 0 ? 1 : (*v > 9999 || *v < 0) ? 9999 : static_cast<int32_t>(*v);
    if (auto v = Rounded(Piece(p, 2)))
        block.lineSpacing = static_cast<int32_t>(std::clamp<int64_t>(*v, -9999, 9999));
    // L, C, R or J, case-insensitive; any other letter leaves it unset.
    block.justification = Letter(Piece(p, 3), "LCRJ");
    if (auto v = Rounded(Piece(p, 4)))
        block.hangingIndent = (*v > 9999 || *v < 0) ? 9999 : static_cast<int32_t>(*v);
}
std::string ZplTextBlockCmd::describe() const {
    return fmt::format("TextBlock: Width={}, MaxLn={}, Spacing={}, Align={}, Overhang={}",
                       Show(block.width), Show(block.maxLines), Show(block.lineSpacing),
                       Show(block.justification), Show(block.hangingIndent));
}
// Replaces the whole block description, unset fields included, and turns the current field into a
// block field.
void ZplTextBlockCmd::apply(ZplContext& context) const {
    context.textBlock = block;
    context.fieldKind = FieldKind::BlockField;
}

// ---- graphics ----
namespace {
// 0 becomes 1; above the top or negative becomes the top.
std::optional<int32_t> AtLeastOne(std::string_view piece, int64_t top) {
    auto v = Rounded(piece);
    if (!v)
        return std::nullopt;
    if (*v == 0)
        return 1;
    if (*v > top || *v < 0)
        return static_cast<int32_t>(top);
    return static_cast<int32_t>(*v);
}

// Unsigned comparison: below `low` becomes `lowTo`, at or above `high` becomes `highTo`.
std::optional<int32_t> Bounded(std::string_view piece, int64_t low, int64_t lowTo, int64_t high,
                               int64_t highTo) {
    auto v = Rounded(piece);
    if (!v)
        return std::nullopt;
    const int64_t x = AsUnsigned(*v);
    if (x < low)
        return static_cast<int32_t>(lowTo);
    if (x >= high)
        return static_cast<int32_t>(highTo);
    return static_cast<int32_t>(x);
}

// 0 when no origin has been set yet.
int32_t OriginX(const ZplContext& c) { return c.fieldOriginX.value_or(0); }
int32_t OriginY(const ZplContext& c) { return c.fieldOriginY.value_or(0); }
} // namespace

ZplGraphicBoxCmd::ZplGraphicBoxCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    width = AtLeastOne(Piece(p, 0), 32000);
    height = AtLeastOne(Piece(p, 1), 32000);
    thickness = AtLeastOne(Piece(p, 2), 32000);
    color = Letter(Piece(p, 3), "BW");
    // Negative or above 8 becomes 8.
    if (auto v = Rounded(Piece(p, 4)))
        rounding = (*v > 8 || *v < 0) ? 8 : static_cast<int32_t>(*v);
}
std::string ZplGraphicBoxCmd::describe() const {
    return fmt::format("GraphicBox: {}x{} thick={}, color={}, rad={}", Show(width), Show(height),
                       Show(thickness), Show(color), Show(rounding));
}
// Unset parameters fall back to a 1 x 1 box with a border of 1 and no rounding.
void ZplGraphicBoxCmd::apply(ZplContext& context) const {
    context.canvas().DrawBox(OriginX(context), OriginY(context), width.value_or(1),
                             height.value_or(1), thickness.value_or(1), rounding.value_or(0));
}

ZplGraphicCircleCmd::ZplGraphicCircleCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // Diameter held to 3..4095 and thickness to 2..4095, with negatives treated as large unsigned
    // numbers.
    diameter = Bounded(Piece(p, 0), 3, 3, 4096, 4095);
    thickness = Bounded(Piece(p, 1), 2, 2, 4096, 4095);
    color = Letter(Piece(p, 2), "BW");
}
std::string ZplGraphicCircleCmd::describe() const {
    return fmt::format("GraphicCircle: dia={} thick={}, color={}", Show(diameter), Show(thickness),
                       Show(color));
}
void ZplGraphicCircleCmd::apply(ZplContext& context) const {
    // A circle is drawn as an ellipse with equal width and height.
    const int32_t d = diameter.value_or(3);
    context.canvas().DrawEllipse(OriginX(context), OriginY(context), d, d, thickness.value_or(1));
}

ZplGraphicEllipseCmd::ZplGraphicEllipseCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    width = Bounded(Piece(p, 0), 3, 3, 4096, 4095);
    height = Bounded(Piece(p, 1), 3, 3, 4096, 4095);
    thickness = Bounded(Piece(p, 2), 2, 2, 4096, 4095);
    color = Letter(Piece(p, 3), "BW");
}
std::string ZplGraphicEllipseCmd::describe() const {
    return fmt::format("GraphicEllipse: {}x{} thick={}, color={}", Show(width), Show(height),
                       Show(thickness), Show(color));
}
void ZplGraphicEllipseCmd::apply(ZplContext& context) const {
    context.canvas().DrawEllipse(OriginX(context), OriginY(context), width.value_or(3),
                                 height.value_or(3), thickness.value_or(1));
}

ZplGraphicLineCmd::ZplGraphicLineCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // Width and height held to 3..32000, unsigned, while the thickness uses the 1..32000 rule.
    width = Bounded(Piece(p, 0), 3, 3, 32001, 32000);
    height = Bounded(Piece(p, 1), 3, 3, 32001, 32000);
    thickness = AtLeastOne(Piece(p, 2), 32000);
    color = Letter(Piece(p, 3), "BW");
    // L or R, case-insensitive; apply draws with 'R' when unset.
    orientation = Letter(Piece(p, 4), "LR");
}
std::string ZplGraphicLineCmd::describe() const {
    return fmt::format("GraphicLine: {}x{} thick={}, color={}, orient={}", Show(width),
                       Show(height), Show(thickness), Show(color), Show(orientation));
}
void ZplGraphicLineCmd::apply(ZplContext& context) const {
    context.canvas().DrawDiagonal(OriginX(context), OriginY(context), width.value_or(3),
                                  height.value_or(3), thickness.value_or(1),
                                  orientation.value_or('R'));
}

// ---- fonts and barcodes ----
namespace {
// Above the top or negative becomes the top.
std::optional<int32_t> AtMost(std::string_view piece, int64_t top) {
    auto v = Rounded(piece);
    if (!v)
        return std::nullopt;
    if (*v > top || *v < 0)
        return static_cast<int32_t>(top);
    return static_cast<int32_t>(*v);
}
} // namespace

ZplSetDefFontCmd::ZplSetDefFontCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    if (!Piece(p, 0).empty())
        name = Upper(Piece(p, 0).front());
    // Height and width become at most 32000, with negatives taken as 32000.
    height = AtMost(Piece(p, 1), 32000);
    width = AtMost(Piece(p, 2), 32000);
}
std::string ZplSetDefFontCmd::describe() const {
    return fmt::format("SetFont: {}, {}x{}", Show(name), Show(height), Show(width));
}
void ZplSetDefFontCmd::apply(ZplContext& context) const {
    // Read, change, write back: only the fields that were given replace those in the stored
    // default font.
    DefaultFontRecord record = ReadDefaultFont(context.storage());
    if (name)
        record.letter = static_cast<uint8_t>(*name);
    if (height)
        record.height = *height;
    if (width)
        record.width = *width;
    WriteDefaultFont(context.storage(), record);
}

ZplSelectFontCmd::ZplSelectFontCmd(const ZplToken& token) : ZplCommand(token.code) {
    const std::string_view text = token.text;
    const Pieces q = SplitParams(text, token.delimiter);
    // For A commands the byte at index 2 is the second code letter, which names the font.
    const char letter = text.size() > 2 ? Upper(text[2]) : '\0';
    if ((letter >= '0' && letter <= '9') || (letter >= 'A' && letter <= 'Z'))
        spec.name = std::string(1, letter);
    // The @ form takes the drive and name from the fourth piece, as in "R:FONT.TTF": the drive is
    // the upper-cased first byte (R when empty), and the name is the piece after the colon.
    if (letter == '@' && q.size() >= 4) {
        const Pieces parts = SplitParams(q[3], ':', 1);
        spec.drive = Piece(parts, 0).empty() ? 'R' : Upper(Piece(parts, 0).front());
        if (parts.size() > 1)
            spec.name = std::string(parts[1]);
    }
    // The first piece holds the command head, so more than 3 bytes means a byte follows the font
    // letter; that byte is the orientation.
    if (Piece(q, 0).size() > 3)
        spec.orientation = Letter(text.substr(3, 1), "NRIB");
    // Signed range, so 0 or a negative size is left unset.
    spec.height = InRange32(Piece(q, 1), 1, 32000);
    spec.width = InRange32(Piece(q, 2), 1, 32000);
}
std::string ZplSelectFontCmd::describe() const {
    return fmt::format("SelectFont: #{}, {}x{}, Orient={}, Drv={}", Show(spec.name),
                       Show(spec.height), Show(spec.width), Show(spec.orientation),
                       Show(spec.drive));
}
void ZplSelectFontCmd::apply(ZplContext& context) const { context.SelectFont(spec); }

ZplBarcodeParamsCmd::ZplBarcodeParamsCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    module = InRange32(Piece(p, 0), 1, 10, true);
    // Only 2.0 to 3.0 is kept, rounded to tenths: 2.45 becomes 24.5, rounds to 25 and gives 2.5.
    if (auto v = ParseNumber(Piece(p, 1)); v && *v >= 2.0 && *v <= 3.0)
        ratio = static_cast<float>(std::round(*v * 10.0) / 10.0);
    height = InRange32(Piece(p, 2), 1, 32000, true);
}
std::string ZplBarcodeParamsCmd::describe() const {
    return fmt::format("BarcodeParams: Mod={}, Ratio={}, Height={}", Show(module), Show(ratio),
                       Show(height));
}
void ZplBarcodeParamsCmd::apply(ZplContext& context) const {
    // Read, change, write back: only the given fields replace the stored barcode defaults.
    BarcodeDefaultsRecord record = ReadBarcodeDefaults(context.storage());
    if (height)
        record.height = *height;
    if (module)
        record.module = *module;
    if (ratio)
        record.ratio = *ratio;
    WriteBarcodeDefaults(context.storage(), record);
}

namespace {
// Bar height: 0 becomes 1; above 32000 or negative becomes 32000.
std::optional<int32_t> BarHeight(std::string_view piece) { return AtLeastOne(piece, 32000); }

// f starting with N: none; no g: below; g starting with Y: above; else below.
InterpretationLine Interpretation(const Pieces& p, size_t f) {
    // Piece f "N" gives None; piece f "Y" with nothing after it gives Below; "Y" in piece f + 1
    // gives Above.
    const std::string_view first = Piece(p, f);
    if (!first.empty() && Upper(first.front()) == 'N')
        return InterpretationLine::None;
    if (f + 1 >= p.size())
        return InterpretationLine::Below;
    const std::string_view second = p[f + 1];
    if (!second.empty() && Upper(second.front()) == 'Y')
        return InterpretationLine::Above;
    return InterpretationLine::Below;
}

bool StartsYes(std::string_view piece) { return !piece.empty() && Upper(piece.front()) == 'Y'; }
} // namespace

ZplBarcodeCmd::ZplBarcodeCmd(const ZplToken& token) : ZplCommand(token.code) {
    const std::string_view text = token.text;
    // Index 2 is the byte right after the B, which names the barcode type.
    const char letter = text.size() > 2 ? Upper(text[2]) : '\0';
    // These types, and a token too short to name one, leave type, barcode and params empty.
    if (letter == '6' || letter == 'G' || letter == 'H' || letter == 'N' || letter == 'V' ||
        letter == 'W' || letter == '\0')
        return; // types we do not read at all
    type = letter;
    const Pieces p = CommaParams(token);
    // For every type except D and Q, the byte after the type letter is read as an orientation.
    if (letter != 'D' && letter != 'Q' && text.size() > 3)
        orientation = Letter(text.substr(3, 1), "NRIB");
    switch (letter) {
    case '3':
        barcode = std::make_shared<Barcode39>(orientation, BarHeight(Piece(p, 2)),
                                              Interpretation(p, 3), StartsYes(Piece(p, 1)));
        break;
    case 'A':
        barcode = std::make_shared<Barcode93>(orientation, BarHeight(Piece(p, 1)),
                                              Interpretation(p, 2));
        break;
    case 'C': {
        const std::string_view modePiece = Piece(p, 5);
        // The first byte is kept as it is, not upper-cased; an empty piece gives 'N'.
        const uint8_t mode = modePiece.empty() ? 'N' : static_cast<uint8_t>(modePiece.front());
        barcode = std::make_shared<Barcode128>(orientation, BarHeight(Piece(p, 1)),
                                               Interpretation(p, 2), StartsYes(Piece(p, 4)), mode);
        break;
    }
    // Other types keep their type and parameters, but barcode stays empty.
    default:
        break; // read, but draws nothing
    }
    // This split covers the whole text, so piece 0 is the command head and is skipped; only the
    // parameters are kept.
    const Pieces all = SplitParams(text, token.delimiter);
    params.reserve(all.size());
    for (size_t i = 1; i < all.size(); ++i)
        params.emplace_back(all[i]);
}
std::string ZplBarcodeCmd::describe() const {
    return fmt::format("Barcode: #{}, {} param(s)", Show(type), params.size());
}
// The type passed is the code's low byte, the second code letter; for types not read, the barcode
// is empty.
void ZplBarcodeCmd::apply(ZplContext& context) const {
    // Every barcode command makes a barcode field, also of the types that are
    // not drawn: their data is a symbol's content, never a line of text.
    context.SetBarcode(barcode, static_cast<char>(code() & 0xFF));
}

ZplIntlFontCmd::ZplIntlFontCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // Only charsets 0 to 17, 24 and 26 to 36 are kept; any other number leaves the charset unset.
    if (auto v = ParseInt(Piece(p, 0)); v && ((*v >= 0 && *v <= 17) || *v == 24 || (*v >= 26 && *v <= 36)))
        charset = *v;
    // Pieces after the charset pair up as (from, to); an odd piece at the end is dropped and an
    // unreadable byte becomes 0.
    for (size_t i = 1; i + 1 < p.size(); i += 2)
        remaps.emplace_back(ParseByte(p[i]).value_or(0), ParseByte(p[i + 1]).value_or(0));
}
std::string ZplIntlFontCmd::describe() const {
    return fmt::format("Cange F/E: Charset={}, {} remaps", Show(charset), remaps.size());
}

// ---- read, not used ----
ZplLabelLenCmd::ZplLabelLenCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // Read for describe only, like the commands below; length is unsigned 1..32000.
    length = InRange32(Piece(p, 0), 1, 32000, true);
    all = Letter(Piece(p, 1), "YN");
}
std::string ZplLabelLenCmd::describe() const {
    return fmt::format("LabelLen: {}, All={}", Show(length), Show(all));
}

ZplPrintModeCmd::ZplPrintModeCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    mode = Letter(Piece(p, 0), "ACDFKLPRTU");
    prePeel = Letter(Piece(p, 1), "YN");
}
std::string ZplPrintModeCmd::describe() const {
    return fmt::format("PrintMode: {}, PrePeel={}", Show(mode), Show(prePeel));
}

ZplMeasureUnitsCmd::ZplMeasureUnitsCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    units = Letter(Piece(p, 0), "DIM");
    base = ParseUInt(Piece(p, 1));
    conversion = ParseUInt(Piece(p, 2));
}
std::string ZplMeasureUnitsCmd::describe() const {
    return fmt::format("MeasureUnits: Units={}, Base={}, Conv={}", Show(units), Show(base),
                       Show(conversion));
}

ZplAdvTxtPropsCmd::ZplAdvTxtPropsCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    defaultGlyph = Letter(Piece(p, 0), "01", false);
    bidi = Letter(Piece(p, 1), "01", false);
    shaping = Letter(Piece(p, 2), "01", false);
    openType = Letter(Piece(p, 3), "01", false);
    // The fifth value is read but not shown in the description.
    p5 = InRange32(Piece(p, 4), 0, 32000, true);
}
std::string ZplAdvTxtPropsCmd::describe() const {
    return fmt::format("AdvTextProp: Def={}, BiDi={}, Shaping={}, OT={}", Show(defaultGlyph),
                       Show(bidi), Show(shaping), Show(openType));
}

ZplCopyCountCmd::ZplCopyCountCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    // Signed range, so 0 and negatives are rejected rather than wrapped.
    total = InRange32(Piece(p, 0), 1, 99999999);
    pauseAfter = InRange32(Piece(p, 1), 1, 99999999);
    serialReplicates = InRange32(Piece(p, 2), 1, 99999999);
    overridePause = Letter(Piece(p, 3), "YN");
    cutOnError = Letter(Piece(p, 4), "YN");
}
std::string ZplCopyCountCmd::describe() const {
    return fmt::format("CopyCount: Total={}, PauseAfter={}, SNrep={}, OP={}, CE={}", Show(total),
                       Show(pauseAfter), Show(serialReplicates), Show(overridePause),
                       Show(cutOnError));
}

namespace {
// A letter A..E (upper case only) for 2, 3, 4, 6, 8, or a whole number 2..12.
std::optional<int32_t> Speed(std::string_view piece) {
    // Only upper-case A..E is taken as a letter: 'C' gives 4, while "c" goes on to the number
    // reading.
    if (!piece.empty() && piece.front() >= 'A' && piece.front() <= 'E') {
        static constexpr int32_t kSpeeds[] = {2, 3, 4, 6, 8};
        return kSpeeds[piece.front() - 'A'];
    }
    auto v = ParseInt(piece);
    // Whole numbers outside 2..12 are rejected: "1" is unset and "12" is kept.
    if (!v || *v < 2 || *v > 12)
        return std::nullopt;
    return v;
}
} // namespace

ZplPrintRateCmd::ZplPrintRateCmd(const ZplToken& token) {
    const Pieces p = CommaParams(token);
    print = Speed(Piece(p, 0));
    feed = Speed(Piece(p, 1));
    backfeed = Speed(Piece(p, 2));
}
std::string ZplPrintRateCmd::describe() const {
    return fmt::format("Speed: Print={}, Feed={}, Back={}", Show(print), Show(feed), Show(backfeed));
}

// ---- the factory ----
std::unique_ptr<ZplCommand> MakeZplCommand(const ZplToken& token) {
    // The same split as the ZplCommand constructor: the high byte is the first letter and the low
    // byte the second.
    const char first = static_cast<char>(token.code >> 8);
    const char second = static_cast<char>(token.code & 0xFF);
    const bool digitOrUpper = (second >= '0' && second <= '9') || (second >= 'A' && second <= 'Z');
    // A with a digit, an upper-case letter or '@' is a font selection; a lower-case second letter
    // falls through to the switch.
    if (first == 'A' && (digitOrUpper || second == '@'))
        return std::make_unique<ZplSelectFontCmd>(token);
    // BY is excluded here so that the switch below sends it to the barcode defaults.
    if (first == 'B' && digitOrUpper && second != 'Y')
        return std::make_unique<ZplBarcodeCmd>(token);
    switch (token.code) {
    case ZplCode('B', 'Y'): return std::make_unique<ZplBarcodeParamsCmd>(token);
    case ZplCode('C', 'C'): return std::make_unique<ZplChangeCaretCmd>(token);
    case ZplCode('C', 'D'): return std::make_unique<ZplChangeDelimCmd>(token);
    case ZplCode('C', 'F'): return std::make_unique<ZplSetDefFontCmd>(token);
    case ZplCode('C', 'I'): return std::make_unique<ZplIntlFontCmd>(token);
    case ZplCode('C', 'T'): return std::make_unique<ZplChangeTildeCmd>(token);
    case ZplCode('F', 'B'): return std::make_unique<ZplTextBlockCmd>(token);
    case ZplCode('F', 'D'): return std::make_unique<ZplFieldDataCmd>(token);
    case ZplCode('F', 'H'): return std::make_unique<ZplHexIndicatorCmd>(token);
    case ZplCode('F', 'O'): return std::make_unique<ZplFieldOriginCmd>(token);
    // FR, FS, XA and XZ take no parameters, so they are built without the token.
    case ZplCode('F', 'R'): return std::make_unique<ZplFieldReverseCmd>();
    case ZplCode('F', 'S'): return std::make_unique<ZplFieldEndCmd>();
    case ZplCode('F', 'T'): return std::make_unique<ZplFieldTypesetCmd>(token);
    case ZplCode('F', 'W'): return std::make_unique<ZplFieldOrientCmd>(token);
    case ZplCode('G', 'B'): return std::make_unique<ZplGraphicBoxCmd>(token);
    case ZplCode('G', 'C'): return std::make_unique<ZplGraphicCircleCmd>(token);
    case ZplCode('G', 'D'): return std::make_unique<ZplGraphicLineCmd>(token);
    case ZplCode('G', 'E'): return std::make_unique<ZplGraphicEllipseCmd>(token);
    case ZplCode('J', 'M'): return std::make_unique<ZplPrintDensityCmd>(token);
    case ZplCode('J', 'S'): return std::make_unique<ZplBackfeedSeqCmd>(token);
    case ZplCode('J', 'U'): return std::make_unique<ZplConfigActionCmd>(token);
    case ZplCode('L', 'H'): return std::make_unique<ZplLabelHomeCmd>(token);
    case ZplCode('L', 'L'): return std::make_unique<ZplLabelLenCmd>(token);
    case ZplCode('L', 'R'): return std::make_unique<ZplLabelReverseCmd>(token);
    case ZplCode('L', 'S'): return std::make_unique<ZplLabelShiftCmd>(token);
    case ZplCode('L', 'T'): return std::make_unique<ZplLabelTopCmd>(token);
    case ZplCode('M', 'D'): return std::make_unique<ZplMediaDarkCmd>(token);
    case ZplCode('M', 'M'): return std::make_unique<ZplPrintModeCmd>(token);
    case ZplCode('M', 'N'): return std::make_unique<ZplMediaTrackCmd>(token);
    case ZplCode('M', 'T'): return std::make_unique<ZplMediaTypeCmd>(token);
    case ZplCode('M', 'U'): return std::make_unique<ZplMeasureUnitsCmd>(token);
    case ZplCode('P', 'A'): return std::make_unique<ZplAdvTxtPropsCmd>(token);
    case ZplCode('P', 'M'): return std::make_unique<ZplPrintMirrorCmd>(token);
    case ZplCode('P', 'O'): return std::make_unique<ZplPrintOrientCmd>(token);
    case ZplCode('P', 'Q'): return std::make_unique<ZplCopyCountCmd>(token);
    case ZplCode('P', 'R'): return std::make_unique<ZplPrintRateCmd>(token);
    case ZplCode('P', 'W'): return std::make_unique<ZplPrintWidthCmd>(token);
    case ZplCode('S', 'D'): return std::make_unique<ZplSetDarknessCmd>(token);
    case ZplCode('S', 'Z'): return std::make_unique<ZplSetZplVerCmd>(token);
    case ZplCode('T', 'A'): return std::make_unique<ZplTearoffAdjCmd>(token);
    case ZplCode('X', 'A'): return std::make_unique<ZplFormatStartCmd>();
    case ZplCode('X', 'Z'): return std::make_unique<ZplFormatEndCmd>();
    // Any other code gets a generic command that keeps only its two letters for describe.
    default: return std::make_unique<ZplUnsupportedCommand>(token.code);
    }
}

} // namespace TmZpl
