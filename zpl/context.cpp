#include "zpl/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace TmZpl {

namespace {
constexpr ZplFontRow kFont0{"Verdana", 0.75f, 1};

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}
void PutLe32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}
} // namespace

const ZplFontRow* FindZplFont(char letter) { return letter == '0' ? &kFont0 : nullptr; }

namespace {
// The typeface of a font letter: its row of the font table, or the default
// family at full width.
struct Typeface {
    std::optional<std::string> family;
    float scale = 1.0f;
    bool embolden = false;
};
Typeface TypefaceOf(char letter) {
    Typeface t;
    if (const ZplFontRow* row = FindZplFont(letter)) {
        t.family = std::string(row->family);
        t.scale = row->scaleX;
        t.embolden = row->embolden != 0;
    }
    return t;
}
} // namespace

DefaultFontRecord ReadDefaultFont(IStorage& storage) {
    uint8_t b[12];
    DefaultFontRecord r;
    if (storage.Read("CF", b, sizeof b) == sizeof b) {
        r.letter = Le32(b);
        r.height = Le32(b + 4);
        r.width = Le32(b + 8);
    }
    return r;
}

void WriteDefaultFont(IStorage& storage, const DefaultFontRecord& r) {
    uint8_t b[12];
    PutLe32(b, r.letter);
    PutLe32(b + 4, r.height);
    PutLe32(b + 8, r.width);
    storage.Write("CF", b, sizeof b);
}

BarcodeDefaultsRecord ReadBarcodeDefaults(IStorage& storage) {
    uint8_t b[12];
    BarcodeDefaultsRecord r;
    if (storage.Read("BY", b, sizeof b) == sizeof b) {
        r.height = Le32(b);
        r.module = Le32(b + 4);
        std::memcpy(&r.ratio, b + 8, 4);
    }
    return r;
}

void WriteBarcodeDefaults(IStorage& storage, const BarcodeDefaultsRecord& r) {
    uint8_t b[12];
    PutLe32(b, r.height);
    PutLe32(b + 4, r.module);
    std::memcpy(b + 8, &r.ratio, 4);
    storage.Write("BY", b, sizeof b);
}

ZplContext::ZplContext(IZplCanvas& canvas, IStorage& storage, RegistryOpener openRegistry)
    : canvas_(canvas), storage_(storage), openRegistry_(std::move(openRegistry)) {
    if (!openRegistry_)
        openRegistry_ = [] { return std::make_unique<StorageImpl>(); };
    ResetFont();
}

void ZplContext::SelectFont(const ZplFontSpec& spec) {
    font = spec;
    if (font.name) {
        // A per-font size override: 0 overrides nothing.
        const SizeOverride size = SizeOverrideOf(*font.name);
        if (!font.height && size.height != 0)
            font.height = size.height;
        if (!font.width && size.width != 0)
            font.width = size.width;
    }
    const DefaultFontRecord record = ReadDefaultFont(storage_);
    Typeface face;
    if (font.name && font.name->size() == 1)
        face = TypefaceOf((*font.name)[0]);
    else if (font.name && !font.name->empty())
        face.family = *font.name; // a scalable font named by its file or family
    canvas_.SetFont(face.family, font.height ? *font.height : record.height, face.embolden, face.scale);
}

ZplContext::SizeOverride ZplContext::SizeOverrideOf(const std::string& name) {
    if (auto it = sizeOverrides_.find(name); it != sizeOverrides_.end())
        return it->second;
    // Width then height, when the value is exactly 8 bytes.
    SizeOverride size;
    std::unique_ptr<IStorage> registry = openRegistry_();
    uint8_t b[8];
    if (registry && registry->Read(fmt::format("Font_{}_Size", name), b, sizeof b) == 8) {
        size.width = Le32(b);
        size.height = Le32(b + 4);
    }
    sizeOverrides_.emplace(name, size);
    return size;
}

void ZplContext::ResetFont() {
    const DefaultFontRecord record = ReadDefaultFont(storage_);
    const Typeface face = TypefaceOf(static_cast<char>(record.letter));
    canvas_.SetFont(face.family, record.height, face.embolden, face.scale);
}

void ZplContext::SetBarcode(std::shared_ptr<const Barcode> code, char type) {
    barcode = std::move(code);
    barcodeType = type;
    fieldKind = FieldKind::BarcodeField;
}

void ZplContext::SetFieldReverse() {
    fieldReverse = true;
    canvas_.SetReverse(true);
}

void ZplContext::SetHalfDensity(bool on) {
    halfDensity = on;
    canvas_.SetHalfDensity(on);
}

void ZplContext::EndField() {
    fieldKind = FieldKind::PlainField;
    barcodeType = 0;
    fieldReverse = false;
    canvas_.SetReverse(false);
    ResetFont();
}

void ZplContext::DrawField(std::string_view data) {
    const int32_t x = fieldOriginX.value_or(0);
    const int32_t y = fieldOriginY.value_or(0);
    switch (fieldKind) {
    case FieldKind::PlainField:
        canvas_.DrawTextLine(data, x, y, 0, 'L');
        break;
    case FieldKind::BlockField:
        // A text block is drawn as one line: its line count, spacing and
        // indent are kept but not laid out.
        canvas_.DrawTextLine(data, x, y, textBlock.width.value_or(0),
                             textBlock.justification.value_or('L'));
        break;
    case FieldKind::BarcodeField:
        // A barcode type without a symbol draws nothing: its data is no text.
        if (barcode)
            DrawBarcode(data, x, y);
        else
            skippedFields.push_back(fmt::format("barcode field of type {} at {},{} is not drawn "
                                                "({} byte{} of data)",
                                                barcodeType ? barcodeType : '?', x, y,
                                                data.size(), data.size() == 1 ? "" : "s"));
        break;
    }
}

void ZplContext::DrawBarcode(std::string_view data, int32_t x, int32_t y) {
    const BarcodeDefaultsRecord defaults = ReadBarcodeDefaults(storage_);
    const float narrow = static_cast<float>(defaults.module);
    const std::vector<uint8_t> run = barcode->Encode(data, narrow, narrow * defaults.ratio);
    const int32_t barHeight = barcode->height ? *barcode->height : defaults.height;
    const float s = canvas_.DotScale();

    // Bars and spaces on whole pixels. At a scale below one a module of one dot
    // would be 0.98 pixels, and bars drawn without anti-aliasing would come and
    // go with where their edges fall. So the module is scaled to whole pixels
    // (never fewer than one) and every element takes its width in modules of
    // that: elements of one width are all equally wide, and the wide elements
    // of Code 39 keep their ratio to the narrow ones.
    const int32_t moduleDots = BarcodeDots(narrow);
    const float modulePx = std::max(1.0f, std::round(static_cast<float>(moduleDots) * s));
    const float pixelsPerDot = moduleDots > 0 ? modulePx / static_cast<float>(moduleDots) : 0.0f;
    std::vector<float> widths;
    widths.reserve(run.size());
    float total = 0;
    for (uint8_t e : run) {
        widths.push_back(std::round(static_cast<float>(e & kWidthMask) * pixelsPerDot));
        total += widths.back();
    }
    const float height = static_cast<float>(barHeight) * s;

    canvas_.Save();
    if (barcode->orientation) {
        float angle = 0, tx = 0, ty = 0;
        switch (*barcode->orientation) {
        case 'R': angle = 90; tx = height; break;
        case 'I': angle = 180; tx = total; ty = height; break;
        case 'B': angle = 270; ty = total; break;
        default: break;
        }
        if (angle != 0) {
            canvas_.Translate(tx, ty);
            canvas_.RotateAbout(angle, static_cast<float>(x) * s, static_cast<float>(y) * s);
        }
    }
    // The symbol starts at the field origin, on the nearest whole pixel.
    const float top = static_cast<float>(y) * s;
    float at = std::round(static_cast<float>(x) * s);
    for (size_t i = 0; i < run.size(); ++i) {
        if ((run[i] & kSpaceBit) == 0 && widths[i] > 0)
            canvas_.FillBar(at, top, at + widths[i], top + height);
        at += widths[i];
    }
    if (barcode->interpretation != InterpretationLine::None) {
        int32_t lineY;
        if (barcode->interpretation == InterpretationLine::Below) {
            lineY = y + barHeight + 8;
        } else {
            const float bounds = std::ceil(canvas_.TextBoundsHeight(data));
            lineY = y - static_cast<int32_t>(bounds / s) - 8;
        }
        // Centred over the bars as drawn.
        canvas_.DrawTextLine(data, x, lineY, total / s, 'C');
    }
    canvas_.Restore();
}

} // namespace TmZpl
