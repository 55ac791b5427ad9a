// One class per ZPL command. A command reads its parameters once, when it is
// built from its token, keeps them as optional values, and is then applied
// (twice: a measuring pass and a drawing pass) to the format state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zpl/command_pool.h"
#include "zpl/context.h"
#include "zpl/tokenizer.h"

namespace TmZpl {

// Every command is one of these: the two-byte code it was built with, the two letters kept beside
// it, and two virtuals, describe for diagnostics and apply for the format state. MakeZplCommand
// hands them out in a std::unique_ptr, whose delete reaches the class's own operator delete below.
class ZplCommand {
public:
    explicit ZplCommand(uint16_t code);
    virtual ~ZplCommand() = default;
    // One line for diagnostics; the default is the two code letters.
    virtual std::string describe() const;
    // Each command is applied in both the measuring pass and the drawing pass, so an override runs
    // twice against the same format state.
    virtual void apply(ZplContext& context) const;

    uint16_t code() const { return code_; }
    // The view covers exactly the two stored characters, with no terminating zero, and is valid
    // only while this command object lives.
    std::string_view letters() const { return std::string_view(letters_, 2); }

    // Commands live in slabs of their own rather than one heap block each
    // (zpl/command_pool.h): a big file has hundreds of thousands of them.
    static void* operator new(std::size_t size) { return AllocateCommand(size); }
    // The destructor is virtual, so a delete through a ZplCommand pointer passes the size of the
    // most derived class. That is the same size operator new gave to AllocateCommand, so the pool
    // gets back the size it handed out.
    static void operator delete(void* p, std::size_t size) noexcept { FreeCommand(p, size); }

private:
    uint16_t code_;
    // Exactly two characters and not a C string; read them only through letters().
    char letters_[2];
};

// Builds the command object for a token; every token gives exactly one.
std::unique_ptr<ZplCommand> MakeZplCommand(const ZplToken& token);

// The base of the commands whose code is fixed by their class.
template <uint16_t Code>
class ZplEmptyCmdBase : public ZplCommand {
public:
    // The code as a compile-time constant, readable from the class without an object.
    static constexpr uint16_t kCode = Code;
    ZplEmptyCmdBase() : ZplCommand(Code) {}
};

namespace v2 {
// Each enumerator's value is its own letter, so ZplCheckedParamCmd turns an accepted letter into
// the enum by a plain cast: 'I' becomes PrintOrient::Inverted.
enum class PrintOrient : char { Normal = 'N', Inverted = 'I' };
enum class MediaTrackType : char { N = 'N', Y = 'Y', W = 'W', M = 'M' };
enum class MediaType : char { T = 'T', D = 'D' };
enum class PrintDensity : char { Full = 'A', Half = 'B' };
enum class YesNo : char { Yes = 'Y', No = 'N' };
enum class ConfigAction : char { F = 'F', R = 'R', S = 'S' };
} // namespace v2

// A command with one byte parameter: the byte right after the code.
template <uint16_t Code>
class ZplParamsCmdBase : public ZplEmptyCmdBase<Code> {
public:
    // Only the fourth byte of the token text is read. A text of three bytes or fewer leaves value
    // empty, and anything past the fourth byte is ignored. The byte is kept as written, with no
    // check of what it is.
    explicit ZplParamsCmdBase(const ZplToken& token) {
        if (token.text.size() > 3)
            value = static_cast<uint8_t>(token.text[3]);
    }
    // Empty means the token had no byte after the code.
    std::optional<uint8_t> value;
};

// A command with one single-letter parameter out of an enum's letters.
template <uint16_t Code, class Enum>
class ZplCheckedParamCmd : public ZplEmptyCmdBase<Code> {
public:
    // The fourth byte is upper-cased if it is an ASCII lower-case letter and then compared with
    // each allowed letter. A match sets value; no match, or a short token, leaves it empty. For
    // JM, 'b' becomes 'B' and gives PrintDensity::Half, while '1' gives nothing. The caller's
    // letters must all be letters of Enum, since a match is cast unchecked. A letter listed twice
    // only sets the same value again.
    ZplCheckedParamCmd(const ZplToken& token, std::initializer_list<char> letters) {
        if (token.text.size() <= 3)
            return;
        char c = token.text[3];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        for (char l : letters)
            if (c == l)
                value = static_cast<Enum>(c);
    }
    // Empty both when the letter is missing and when it is not allowed; the two cases are not told
    // apart.
    std::optional<Enum> value;
};

// The bounds of one ranged command. Both ends are int64_t, so a signed range such as -9999 to 9999
// and an unsigned one up to 4294967295 fit the same type.
struct ZplRange {
    int64_t lowest;
    int64_t highest;
    bool isUnsigned;
};

// A command whose whole parameter text is one number within a range.
template <uint16_t Code, int64_t Lowest, int64_t Highest, bool Unsigned>
class ZplRangedParamCmd : public ZplEmptyCmdBase<Code> {
public:
    // The template arguments gathered into one value for the constructor, which is defined out of
    // line.
    static constexpr ZplRange kRange{Lowest, Highest, Unsigned};
    explicit ZplRangedParamCmd(const ZplToken& token);
    std::optional<int64_t> value;
};

// ---- format and field structure ----
class ZplFormatStartCmd : public ZplEmptyCmdBase<ZplCode('X', 'A')> {
public:
    std::string describe() const override { return "FormatStart"; }
};
class ZplFormatEndCmd : public ZplEmptyCmdBase<ZplCode('X', 'Z')> {
public:
    std::string describe() const override { return "FormatEnd"; }
};
class ZplFieldEndCmd : public ZplEmptyCmdBase<ZplCode('F', 'S')> {
public:
    std::string describe() const override { return "<<EOF"; }
    void apply(ZplContext& context) const override;
};
class ZplFieldReverseCmd : public ZplEmptyCmdBase<ZplCode('F', 'R')> {
public:
    std::string describe() const override { return "FieldReverse!"; }
    void apply(ZplContext& context) const override;
};
class ZplFieldDataCmd : public ZplEmptyCmdBase<ZplCode('F', 'D')> {
public:
    // data is a string, not an optional: a field always holds the token's whole parameter text,
    // which may be empty.
    explicit ZplFieldDataCmd(const ZplToken& token) : data(token.params()) {}
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::string data; // the bytes as written: no trimming, no decoding
};

// ---- prefix changes (already applied by the tokenizer) ----
class ZplChangeCaretCmd : public ZplParamsCmdBase<ZplCode('C', 'C')> {
public:
    using ZplParamsCmdBase::ZplParamsCmdBase;
    std::string describe() const override;
};
class ZplChangeDelimCmd : public ZplParamsCmdBase<ZplCode('C', 'D')> {
public:
    using ZplParamsCmdBase::ZplParamsCmdBase;
    std::string describe() const override;
};
class ZplChangeTildeCmd : public ZplParamsCmdBase<ZplCode('C', 'T')> {
public:
    using ZplParamsCmdBase::ZplParamsCmdBase;
    std::string describe() const override;
};

// ---- single-letter settings ----
class ZplHexIndicatorCmd : public ZplEmptyCmdBase<ZplCode('F', 'H')> {
public:
    explicit ZplHexIndicatorCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<uint8_t> value; // any byte but 0, '^' and '~'; not upper-cased
};
class ZplPrintDensityCmd : public ZplCheckedParamCmd<ZplCode('J', 'M'), v2::PrintDensity> {
public:
    // The accepted letters are exactly PrintDensity's two enumerators, A for full and B for half;
    // any other byte leaves value empty.
    explicit ZplPrintDensityCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'A', 'B'}) {}
    std::string describe() const override;
    void apply(ZplContext& context) const override;
};
class ZplConfigActionCmd : public ZplCheckedParamCmd<ZplCode('J', 'U'), v2::ConfigAction> {
public:
    explicit ZplConfigActionCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'F', 'R', 'S'}) {}
    std::string describe() const override;
};
class ZplLabelReverseCmd : public ZplCheckedParamCmd<ZplCode('L', 'R'), v2::YesNo> {
public:
    explicit ZplLabelReverseCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'Y', 'N'}) {}
    std::string describe() const override;
};
class ZplMediaTrackCmd : public ZplCheckedParamCmd<ZplCode('M', 'N'), v2::MediaTrackType> {
public:
    explicit ZplMediaTrackCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'N', 'Y', 'W', 'M'}) {}
    std::string describe() const override;
};
class ZplMediaTypeCmd : public ZplCheckedParamCmd<ZplCode('M', 'T'), v2::MediaType> {
public:
    explicit ZplMediaTypeCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'T', 'D'}) {}
    std::string describe() const override;
};
class ZplPrintMirrorCmd : public ZplCheckedParamCmd<ZplCode('P', 'M'), v2::YesNo> {
public:
    explicit ZplPrintMirrorCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'Y', 'N'}) {}
    std::string describe() const override;
};
class ZplPrintOrientCmd : public ZplCheckedParamCmd<ZplCode('P', 'O'), v2::PrintOrient> {
public:
    explicit ZplPrintOrientCmd(const ZplToken& t) : ZplCheckedParamCmd(t, {'N', 'I'}) {}
    std::string describe() const override;
    void apply(ZplContext& context) const override;
};
class ZplSetZplVerCmd : public ZplEmptyCmdBase<ZplCode('S', 'Z')> {
public:
    explicit ZplSetZplVerCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> version; // the digit's character code: 49 or 50
};

// ---- ranged single numbers ----
class ZplSetDarknessCmd : public ZplRangedParamCmd<ZplCode('S', 'D'), 0, 30, true> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};
class ZplMediaDarkCmd : public ZplRangedParamCmd<ZplCode('M', 'D'), -30, 30, false> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};
class ZplLabelTopCmd : public ZplRangedParamCmd<ZplCode('L', 'T'), -240, 240, false> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};
class ZplTearoffAdjCmd : public ZplRangedParamCmd<ZplCode('T', 'A'), -120, 120, false> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};
// The upper bound 4294967295 is the largest 32-bit unsigned value. The ll suffix and the int64_t
// parameter hold it without the overflow a 32-bit int would have.
class ZplPrintWidthCmd : public ZplRangedParamCmd<ZplCode('P', 'W'), 2, 4294967295ll, true> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};
class ZplLabelShiftCmd : public ZplRangedParamCmd<ZplCode('L', 'S'), -9999, 9999, false> {
public:
    using ZplRangedParamCmd::ZplRangedParamCmd;
    std::string describe() const override;
};

// Two numbers rather than one, so this command has its own constructor instead of a ranged base.
class ZplBackfeedSeqCmd : public ZplEmptyCmdBase<ZplCode('J', 'S')> {
public:
    explicit ZplBackfeedSeqCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> before; // percent of the backfeed before printing
    std::optional<int32_t> after;
};

// ---- positions ----
class ZplLabelHomeCmd : public ZplEmptyCmdBase<ZplCode('L', 'H')> {
public:
    explicit ZplLabelHomeCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    // Each coordinate is optional on its own, so one may be given without the other.
    std::optional<int32_t> x, y;
};
class ZplFieldOriginCmd : public ZplEmptyCmdBase<ZplCode('F', 'O')> {
public:
    explicit ZplFieldOriginCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<int32_t> x, y;
    std::optional<int32_t> justification; // character code of 0, 1 or 2
};
class ZplFieldTypesetCmd : public ZplEmptyCmdBase<ZplCode('F', 'T')> {
public:
    explicit ZplFieldTypesetCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> x, y;
    std::optional<int32_t> justification;
};
class ZplFieldOrientCmd : public ZplEmptyCmdBase<ZplCode('F', 'W')> {
public:
    explicit ZplFieldOrientCmd(const ZplToken& token);
    void apply(ZplContext& context) const override;
    // The orientation is kept as a bare char rather than one of the v2 enums.
    std::optional<char> orientation;
    std::optional<int32_t> justification;
};
class ZplTextBlockCmd : public ZplEmptyCmdBase<ZplCode('F', 'B')> {
public:
    explicit ZplTextBlockCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    ZplTextBlock block;
};

// ---- graphics ----
class ZplGraphicBoxCmd : public ZplEmptyCmdBase<ZplCode('G', 'B')> {
public:
    explicit ZplGraphicBoxCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    // Each number and the color are optional on their own, so an omitted parameter stays distinct
    // from a written zero.
    std::optional<int32_t> width, height, thickness, rounding;
    std::optional<char> color;
};
class ZplGraphicCircleCmd : public ZplEmptyCmdBase<ZplCode('G', 'C')> {
public:
    explicit ZplGraphicCircleCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<int32_t> diameter, thickness;
    std::optional<char> color;
};
class ZplGraphicEllipseCmd : public ZplEmptyCmdBase<ZplCode('G', 'E')> {
public:
    explicit ZplGraphicEllipseCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<int32_t> width, height, thickness;
    std::optional<char> color;
};
class ZplGraphicLineCmd : public ZplEmptyCmdBase<ZplCode('G', 'D')> {
public:
    explicit ZplGraphicLineCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<int32_t> width, height, thickness;
    std::optional<char> color, orientation;
};

// ---- fonts and barcodes ----
class ZplSetDefFontCmd : public ZplEmptyCmdBase<ZplCode('C', 'F')> {
public:
    explicit ZplSetDefFontCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    // The default-font record that ZplContext keeps is twelve bytes under the key "CF": letter,
    // height and width as little-endian 32-bit numbers. A read that returns any other length
    // leaves the record at its defaults.
    std::optional<char> name;
    std::optional<int32_t> height, width;
};
// Derives from ZplCommand, not ZplEmptyCmdBase, so its code is not fixed by the class; the
// constructor passes one in.
class ZplSelectFontCmd : public ZplCommand {
public:
    explicit ZplSelectFontCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    // ZplContext::SelectFont, which takes this spec type, first fills a missing height or width
    // from a per-font size override, where 0 overrides nothing. It then uses a one-letter name as
    // a row of the font table and a longer name as a family. If no height is left, it falls back
    // to the stored default height.
    ZplFontSpec spec;
};
// ZplContext keeps barcode defaults as twelve bytes under "BY": height and module as little-endian
// 32-bit numbers, then the ratio's four float bytes copied as they are.
class ZplBarcodeParamsCmd : public ZplEmptyCmdBase<ZplCode('B', 'Y')> {
public:
    explicit ZplBarcodeParamsCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<int32_t> module;
    // ZplContext::DrawBarcode encodes with the stored module as the narrow width and module times
    // ratio as the wide one. A module of 2 with ratio 3.0 gives narrow elements of 2 dots and wide
    // ones of 6.
    std::optional<float> ratio;
    std::optional<int32_t> height;
};
// Like ZplSelectFontCmd, its code is not fixed by the class.
class ZplBarcodeCmd : public ZplCommand {
public:
    explicit ZplBarcodeCmd(const ZplToken& token);
    std::string describe() const override;
    void apply(ZplContext& context) const override;
    std::optional<char> type;
    std::optional<char> orientation;
    // ZplContext::DrawField does not draw a barcode field whose symbol pointer is null. Instead it
    // appends a note to skippedFields with the type letter, or '?' for type 0, the origin and the
    // data length.
    std::shared_ptr<const Barcode> barcode; // Code 39, 93 and 128 only
    std::vector<std::string> params;        // the token's pieces after the first
};
class ZplIntlFontCmd : public ZplEmptyCmdBase<ZplCode('C', 'I')> {
public:
    explicit ZplIntlFontCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> charset;
    std::vector<std::pair<uint8_t, uint8_t>> remaps;
};

// ---- read, not used ----
class ZplLabelLenCmd : public ZplEmptyCmdBase<ZplCode('L', 'L')> {
public:
    explicit ZplLabelLenCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> length;
    std::optional<char> all;
};
class ZplPrintModeCmd : public ZplEmptyCmdBase<ZplCode('M', 'M')> {
public:
    explicit ZplPrintModeCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<char> mode, prePeel;
};
class ZplMeasureUnitsCmd : public ZplEmptyCmdBase<ZplCode('M', 'U')> {
public:
    explicit ZplMeasureUnitsCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<char> units;
    std::optional<uint32_t> base, conversion;
};
class ZplAdvTxtPropsCmd : public ZplEmptyCmdBase<ZplCode('P', 'A')> {
public:
    explicit ZplAdvTxtPropsCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<char> defaultGlyph, bidi, shaping, openType;
    std::optional<int32_t> p5;
};
class ZplCopyCountCmd : public ZplEmptyCmdBase<ZplCode('P', 'Q')> {
public:
    explicit ZplCopyCountCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> total, pauseAfter, serialReplicates;
    std::optional<char> overridePause, cutOnError;
};
class ZplPrintRateCmd : public ZplEmptyCmdBase<ZplCode('P', 'R')> {
public:
    explicit ZplPrintRateCmd(const ZplToken& token);
    std::string describe() const override;
    std::optional<int32_t> print, feed, backfeed;
};

// The fallback for any other code: built from the code alone, it reads no parameters and overrides
// neither describe nor apply, so both keep ZplCommand's behaviour.
class ZplUnsupportedCommand : public ZplCommand {
public:
    explicit ZplUnsupportedCommand(uint16_t code) : ZplCommand(code) {}
};

} // namespace TmZpl
