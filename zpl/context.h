// The format state that applied ZPL commands change, and the drawing surface
// under it. The raster canvas implements IZplCanvas; tests use a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/barcode.h"
#include "zpl/storage.h"

namespace TmZpl {

enum class FieldKind : int32_t { PlainField = 0, BlockField = 1, BarcodeField = 2 };

struct ZplFontSpec {
    std::optional<std::string> name;
    std::optional<char> orientation;
    std::optional<int32_t> height;
    std::optional<int32_t> width;
    std::optional<char> drive;
    bool operator==(const ZplFontSpec&) const = default;
};

struct ZplTextBlock {
    std::optional<int32_t> width;
    std::optional<int32_t> maxLines;
    std::optional<int32_t> lineSpacing;
    std::optional<char> justification;
    std::optional<int32_t> hangingIndent;
    bool operator==(const ZplTextBlock&) const = default;
};

// What the context draws on. Positions and sizes are in printer dots; the
// canvas scales them to pixels (DotScale() pixels per dot) and records the
// extent of everything it is asked to draw.
class IZplCanvas {
public:
    virtual ~IZplCanvas() = default;
    virtual float DotScale() const = 0;
    virtual void SetReverse(bool on) = 0;
    virtual void SetHalfDensity(bool on) = 0;
    // family: none asks for the default family; height in dots.
    virtual void SetFont(const std::optional<std::string>& family, int32_t heightDots, bool embolden,
                         float scaleX) = 0;
    // width: the block the text is justified in, in dots (0: none).
    virtual void DrawTextLine(std::string_view text, int32_t x, int32_t y, float width,
                              char justification) = 0;
    virtual void DrawBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                         int32_t rounding) = 0;
    virtual void DrawEllipse(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) = 0;
    virtual void DrawDiagonal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                              char orientation) = 0;
    // A barcode bar, in pixels: the context lays bars out on whole pixels.
    virtual void FillBar(float left, float top, float right, float bottom) = 0;
    // The height of the text's bounds with the current font, in pixels.
    virtual float TextBoundsHeight(std::string_view text) = 0;
    // Transform stack, in pixels.
    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void Translate(float dx, float dy) = 0;
    virtual void RotateAbout(float degrees, float px, float py) = 0;
};

// One ZPL font letter's typeface.
struct ZplFontRow {
    std::string_view family;
    float scaleX;
    int32_t embolden;
};
// The font table: a row for the letter, or nullptr.
const ZplFontRow* FindZplFont(char letter);

// The format state that the commands change, with its values as a new format
// starts. Both passes of a conversion start from the same state: the converter
// keeps a copy from before the measuring pass and puts it back for drawing.
struct ZplFormatState {
    std::shared_ptr<const Barcode> barcode;
    ZplTextBlock textBlock;
    ZplFontSpec font;
    std::optional<int32_t> labelHomeX, labelHomeY;
    std::optional<int32_t> fieldOriginX, fieldOriginY;
    FieldKind fieldKind = FieldKind::PlainField;
    char barcodeType = 0;
    char fieldOrientation = 'N';
    char fieldJustification = '0';
    uint8_t hexIndicator = '_';
    bool inverted = false;
    bool fieldReverse = false;
    bool halfDensity = false;
};

class ZplContext : public ZplFormatState {
public:
    // Opens the registry-backed store that SelectFont reads font size overrides from.
    using RegistryOpener = std::function<std::unique_ptr<IStorage>()>;

    // Ends with ResetFont(), as every new format starts with the default font.
    ZplContext(IZplCanvas& canvas, IStorage& storage = SessionStorage::Instance(),
               RegistryOpener openRegistry = {});

    IZplCanvas& canvas() { return canvas_; }
    IStorage& storage() { return storage_; }

    // The format state alone, to be put back with RestoreFormat.
    ZplFormatState FormatState() const { return *this; }
    void RestoreFormat(const ZplFormatState& state) { static_cast<ZplFormatState&>(*this) = state; }

    // The FD apply: draws the field data as the field kind says.
    void DrawField(std::string_view data);
    // The FS apply: back to a plain field, reverse off, default font.
    void EndField();
    // The A apply: the field font.
    void SelectFont(const ZplFontSpec& spec);
    // The default font of the CF record.
    void ResetFont();
    // The barcode commands' apply: the field becomes a barcode field. A type
    // this engine does not draw has no symbol, and its field draws nothing.
    void SetBarcode(std::shared_ptr<const Barcode> barcode, char type);
    // The FR apply: reverse drawing until the field ends.
    void SetFieldReverse();
    // The JM apply.
    void SetHalfDensity(bool on);

    // Fields that were read but left out of the drawing (barcode types without
    // a symbol), one line each, for a verbose run to show.
    std::vector<std::string> skippedFields;

private:
    void DrawBarcode(std::string_view data, int32_t x, int32_t y);

    // The registry's size override of a font: width and height, 0 for none.
    struct SizeOverride {
        int32_t width = 0, height = 0;
    };
    SizeOverride SizeOverrideOf(const std::string& name);

    IZplCanvas& canvas_;
    IStorage& storage_;
    RegistryOpener openRegistry_;
    // Each font name's override is read once a conversion: both passes and
    // every field of a label see the same value, and the registry is not
    // opened again for every font command.
    std::map<std::string, SizeOverride, std::less<>> sizeOverrides_;
};

// The two records the command set keeps in the printer memory.
struct DefaultFontRecord {
    int32_t letter = 'A';
    int32_t height = 9;
    int32_t width = 5;
};
struct BarcodeDefaultsRecord {
    int32_t height = 10;
    int32_t module = 2;
    float ratio = 3.0f;
};
// Read from "CF" / "BY"; the defaults when the stored value is not 12 bytes.
DefaultFontRecord ReadDefaultFont(IStorage& storage);
void WriteDefaultFont(IStorage& storage, const DefaultFontRecord& record);
BarcodeDefaultsRecord ReadBarcodeDefaults(IStorage& storage);
void WriteBarcodeDefaults(IStorage& storage, const BarcodeDefaultsRecord& record);

} // namespace TmZpl
