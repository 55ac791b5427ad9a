#include "zpl/printer/printer_label.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

#include "zpl/graphic_field.h"
#include "zpl/symbols/symbol.h"
#include "zpl/tokenizer.h"

namespace TmZpl::printer {

using raster::Matrix;

namespace {

// The bitmap fonts' cells at magnification 1: height, width and the gap
// between characters, in dots.
constexpr std::pair<char, FontCell> kBitmapFonts[] = {
    {'A', {9, 5, 1}},   {'B', {11, 7, 2}},  {'C', {18, 10, 2}}, {'D', {18, 10, 2}},
    {'E', {28, 15, 5}}, {'F', {26, 13, 3}}, {'G', {60, 40, 8}}, {'H', {21, 13, 6}},
};

// The largest field size anything here takes, in dots: far beyond any label,
// small enough that no arithmetic on it overflows or asks a font for a size
// it cannot make.
constexpr double kMostDots = 32000;

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsOrientation(char c) {
    return c == 'N' || c == 'R' || c == 'I' || c == 'B';
}

double Angle(char orientation) {
    switch (orientation) {
    case 'R':
        return 90;
    case 'I':
        return 180;
    case 'B':
        return 270;
    default:
        return 0;
    }
}

// A number parameter: not given when empty or unreadable, clamped otherwise.
std::optional<double> Number(std::string_view piece, double low, double high) {
    // A space before the number ("^PW 812") is read past, as a printer does.
    const std::optional<double> v = ParseNumber(TrimZpl(piece));
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return std::clamp(*v, low, high);
}

// A font dimension: 0 (or less) is "in proportion to the other one", as if
// not given.
std::optional<double> FontDimension(std::string_view piece) {
    const std::optional<double> v = Number(piece, 0, kMostDots);
    if (!v || *v <= 0)
        return std::nullopt;
    return std::max(1.0, *v);
}

std::string_view Piece(const ZplPieces& pieces, size_t i) {
    return i < pieces.size() ? pieces[i] : std::string_view();
}

using orva::common::HexDigitValue;

// ^FH: the indicator and two hexadecimal digits stand for that byte; an
// indicator without two digits after it stays as it is.
std::string DecodeHex(std::string_view data, char indicator) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == indicator && i + 2 < data.size()) {
            const int hi = HexDigitValue(data[i + 1]), lo = HexDigitValue(data[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(data[i]);
    }
    return out;
}

// Text bytes as UTF-8: ^CI28 and up are UTF-8 already; the older character
// sets are taken as Latin-1, which they agree with for the common letters.
std::string TextUtf8(std::string_view bytes, int32_t charset) {
    if (charset >= 28)
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Maps a frame's box, turned by `angle`, so that its top-left corner lands on
// (x, y): ^FO.
Matrix PlaceTopLeft(double angle, float left, float top, float right, float bottom, double x,
                    double y) {
    const Matrix turn = Matrix::Rotation(angle);
    double minX = INFINITY, minY = INFINITY;
    for (const float px : {left, right})
        for (const float py : {top, bottom}) {
            double mx, my;
            turn.Map(px, py, mx, my);
            minX = std::min(minX, mx);
            minY = std::min(minY, my);
        }
    return Matrix::Translation(x - minX, y - minY).Then(turn);
}

// Maps a frame, turned by `angle`, so that its anchor lands on (x, y): ^FT.
Matrix PlaceAnchor(double angle, float ax, float ay, double x, double y) {
    const Matrix turn = Matrix::Rotation(angle);
    double mx, my;
    turn.Map(ax, ay, mx, my);
    return Matrix::Translation(x - mx, y - my).Then(turn);
}

// The printer's memory for one input, when the caller keeps none.
class JobStorage final : public IStorage {
  public:
    bool Write(std::string_view key, const void* data, size_t size) override {
        if (size > kMaxValueSize)
            return false;
        const auto* b = static_cast<const uint8_t*>(data);
        map_[std::string(key)].assign(b, b + size);
        return true;
    }
    size_t Read(std::string_view key, void* buffer, size_t size) override {
        const auto it = map_.find(key);
        if (it == map_.end() || !buffer || size == 0 || size > kMaxValueSize)
            return 0;
        const size_t n = std::min(size, it->second.size());
        std::memcpy(buffer, it->second.data(), n);
        return n;
    }
    size_t Size(std::string_view key) override {
        const auto it = map_.find(key);
        return it == map_.end() ? kMissingSize : it->second.size();
    }
    bool Remove(std::string_view key) override { return map_.erase(std::string(key)) > 0; }
    bool Clear() override {
        map_.clear();
        return true;
    }

  private:
    std::map<std::string, std::vector<uint8_t>, std::less<>> map_;
};

// An object's name in the printer's memory, "d:NAME.EXT" in capitals, with the
// device (R: when none is given) and the extension (`ext` when none is given).
std::string ObjectName(std::string_view text, std::string_view ext) {
    text = TrimZpl(text);
    std::string device = "R";
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (colon > 0)
            device = std::string(TrimZpl(text.substr(0, colon)));
        text = text.substr(colon + 1);
    }
    std::string name(TrimZpl(text));
    if (name.find('.') == std::string::npos)
        name += "." + std::string(ext);
    std::string out = device + ":" + name;
    for (char& c : out)
        c = Upper(c);
    return out;
}

// The keys of the printer's memory: the driver's dialect keeps its records
// under short keys of its own.
std::string ObjectKey(const std::string& name) {
    return "object:" + name;
}

// A stored graphic: 'G', its row length and rows (4 bytes each, little
// endian), then the bits. A stored format: 'F', then its commands.
std::vector<uint8_t> PackGraphic(const GraphicImage& image) {
    std::vector<uint8_t> out{'G'};
    for (const int32_t v : {image.bytesPerRow, image.rows})
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
    out.insert(out.end(), image.bits.begin(), image.bits.end());
    return out;
}

bool UnpackGraphic(const std::vector<uint8_t>& bytes, GraphicImage& image) {
    if (bytes.size() < 9 || bytes[0] != 'G')
        return false;
    auto le = [&](size_t at) {
        return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                    (static_cast<uint32_t>(bytes[at + 3]) << 24));
    };
    image.bytesPerRow = le(1);
    image.rows = le(5);
    if (image.bytesPerRow <= 0 || image.rows <= 0 || image.bytesPerRow > kGraphicMaxBytesPerRow ||
        image.rows > kGraphicMaxRows ||
        bytes.size() - 9 != static_cast<size_t>(image.bytesPerRow) * image.rows)
        return false;
    image.bits.assign(bytes.begin() + 9, bytes.end());
    return true;
}

struct FontSpec {
    char letter = 'A';
    std::optional<double> height, width;
};

// A font ready to lay text out with: the face, the line's height and where
// the baseline lies in it, in dots.
struct LineFont {
    TextFont font;
    float cellHeight = 9;
    float baseline = 7;
};

struct BlockSpec {
    double width = 0;
    int32_t maxLines = 1;
    double lineSpacing = 0;
    char justification = 'L';
    double hangingIndent = 0;
};

struct BarcodeSpec {
    char type = 0;
    std::vector<std::string> params;
    std::optional<char> orientation;
};

struct FieldState {
    std::optional<double> x, y;
    bool typeset = false;
    bool originGiven = false;
    std::optional<FontSpec> font;
    std::optional<char> fontOrientation;
    std::optional<BlockSpec> block;
    bool hex = false;
    char hexIndicator = '_';
    bool reverse = false;
    std::optional<BarcodeSpec> barcode;
    std::optional<std::string> data;
    std::optional<int32_t> number; // ^FN
    // ^GS: the field's data are graphic symbols of this size.
    struct SymbolSize {
        std::optional<char> orientation;
        std::optional<double> height, width;
    };
    std::optional<SymbolSize> graphicSymbol;
};

class Interpreter {
  public:
    Interpreter(const PrinterOptions& options, ITextMeasure& measure)
        : options_(options), measure_(measure),
          storage_(options.storage ? *options.storage : jobStorage_) {}

    void Run(std::string_view input) {
        WalkPrinterTokens(input, [&](const ZplToken& token) {
            ++label_.commandCount;
            Apply(token);
        });
        if (storing_)
            FinishStoredFormat();
        EndField();
        ReplayRecalledFormats();
        EndFormat();
    }

    PrinterLabel Take() { return std::move(label_); }

  private:
    void Apply(const ZplToken& token) {
        const std::string_view params = token.params();
        const char a = static_cast<char>(token.code >> 8), b = static_cast<char>(token.code & 0xFF);
        if (storing_) {
            // ^DF: the format's commands are kept, not drawn, up to its ^XZ.
            if (token.code != ZplCode('X', 'Z')) {
                StoreToken(token);
                return;
            }
            FinishStoredFormat();
        }
        if (a == 'A') {
            SelectFont(token, b);
            return;
        }
        if (a == 'B' && b != 'Y') {
            SelectBarcode(token, b);
            return;
        }
        switch (token.code) {
        case ZplCode('X', 'A'):
            field_ = FieldState{};
            break;
        case ZplCode('X', 'Z'):
            EndField();
            ReplayRecalledFormats();
            EndFormat();
            break;
        case ZplCode('D', 'G'):
            DownloadGraphic(params);
            break;
        case ZplCode('D', 'Y'):
            DownloadObject(params);
            break;
        case ZplCode('D', 'F'):
            if (!replaying_) {
                EndField();
                storing_ = ObjectName(SplitParams(params, ',')[0], "ZPL");
                storedText_.clear();
            }
            break;
        case ZplCode('X', 'F'):
            RecallFormat(params);
            break;
        case ZplCode('F', 'N'): {
            const ZplPieces p = SplitParams(params, ',');
            if (auto n = ParseInt(Piece(p, 0)); n && *n >= 0)
                field_.number = *n;
            break;
        }
        case ZplCode('F', 'S'):
            EndField();
            break;
        case ZplCode('F', 'O'):
        case ZplCode('F', 'T'): {
            const ZplPieces p = SplitParams(params, ',');
            field_.x = Number(Piece(p, 0), 0, kMostDots);
            field_.y = Number(Piece(p, 1), 0, kMostDots);
            field_.typeset = token.code == ZplCode('F', 'T');
            field_.originGiven = true;
            break;
        }
        case ZplCode('L', 'H'): {
            const ZplPieces p = SplitParams(params, token.delimiter);
            if (auto x = Number(Piece(p, 0), 0, kMostDots))
                homeX_ = *x;
            if (auto y = Number(Piece(p, 1), 0, kMostDots))
                homeY_ = *y;
            break;
        }
        case ZplCode('F', 'D'):
        case ZplCode('F', 'V'):
            field_.data = std::string(params);
            break;
        case ZplCode('S', 'N'): {
            // A serial number prints its start value on the first label.
            const ZplPieces p = SplitParams(params, ',');
            field_.data = std::string(Piece(p, 0));
            break;
        }
        case ZplCode('X', 'G'):
        case ZplCode('I', 'M'):
            DrawStoredGraphic(params, token.code == ZplCode('X', 'G'));
            break;
        case ZplCode('F', 'H'): {
            field_.hex = true;
            const char c = params.empty() ? '_' : params[0];
            field_.hexIndicator = (c == '^' || c == '~' || c == ',' || c == 0) ? '_' : c;
            break;
        }
        case ZplCode('F', 'R'):
            field_.reverse = true;
            break;
        case ZplCode('F', 'W'): {
            const ZplPieces p = SplitParams(params, ',');
            const std::string_view r = Piece(p, 0);
            if (!r.empty() && IsOrientation(Upper(r[0])))
                fieldOrientation_ = Upper(r[0]);
            break;
        }
        case ZplCode('F', 'B'): {
            const ZplPieces p = SplitParams(params, ',');
            BlockSpec block;
            block.width = Number(Piece(p, 0), 0, kMostDots).value_or(0);
            block.maxLines = static_cast<int32_t>(Number(Piece(p, 1), 1, 9999).value_or(1));
            block.lineSpacing = Number(Piece(p, 2), -9999, 9999).value_or(0);
            const std::string_view j = Piece(p, 3);
            if (!j.empty() && (Upper(j[0]) == 'L' || Upper(j[0]) == 'C' || Upper(j[0]) == 'R' ||
                               Upper(j[0]) == 'J'))
                block.justification = Upper(j[0]);
            block.hangingIndent = Number(Piece(p, 4), 0, 9999).value_or(0);
            field_.block = block;
            break;
        }
        case ZplCode('C', 'F'): {
            const ZplPieces p = SplitParams(params, ',');
            const std::string_view f = Piece(p, 0);
            if (!f.empty())
                defaultFont_.letter = Upper(f[0]);
            // An empty dimension keeps the one in force; 0 follows the other.
            const auto h = FontDimension(Piece(p, 1));
            const auto w = FontDimension(Piece(p, 2));
            const bool hGiven = !Piece(p, 1).empty(), wGiven = !Piece(p, 2).empty();
            if (hGiven)
                defaultFont_.height = h;
            if (wGiven)
                defaultFont_.width = w;
            else if (h)
                defaultFont_.width.reset(); // the width follows the new height
            break;
        }
        case ZplCode('C', 'I'): {
            const ZplPieces p = SplitParams(params, ',');
            if (auto c = ParseInt(Piece(p, 0)))
                charset_ = *c;
            break;
        }
        case ZplCode('B', 'Y'): {
            const ZplPieces p = SplitParams(params, ',');
            if (auto w = Number(Piece(p, 0), 1, 10))
                module_ = static_cast<int32_t>(std::lround(*w));
            if (auto r = Number(Piece(p, 1), 2.0, 3.0))
                ratio_ = static_cast<float>(std::round(*r * 10) / 10);
            if (auto h = Number(Piece(p, 2), 1, kMostDots))
                barHeight_ = static_cast<int32_t>(std::lround(*h));
            break;
        }
        case ZplCode('G', 'B'):
            DrawBox(params);
            break;
        case ZplCode('G', 'C'):
            DrawCircle(params);
            break;
        case ZplCode('G', 'E'):
            DrawEllipse(params);
            break;
        case ZplCode('G', 'D'):
            DrawDiagonal(params);
            break;
        case ZplCode('G', 'F'):
            DrawGraphicField(params);
            break;
        case ZplCode('G', 'S'): {
            const ZplPieces p = SplitParams(params, token.delimiter);
            FieldState::SymbolSize size;
            const std::string_view o = Piece(p, 0);
            if (!o.empty() && IsOrientation(Upper(o[0])))
                size.orientation = Upper(o[0]);
            size.height = FontDimension(Piece(p, 1));
            size.width = FontDimension(Piece(p, 2));
            field_.graphicSymbol = size;
            break;
        }
        case ZplCode('L', 'R'): {
            const std::string_view r = TrimZpl(params);
            if (!r.empty())
                labelReverse_ = Upper(r[0]) == 'Y';
            break;
        }
        case ZplCode('P', 'O'): {
            const std::string_view o = TrimZpl(params);
            if (!o.empty() && (Upper(o[0]) == 'I' || Upper(o[0]) == 'N'))
                label_.inverted = Upper(o[0]) == 'I';
            break;
        }
        case ZplCode('P', 'W'):
            if (auto w = Number(params, 2, kMostDots))
                label_.printWidth = static_cast<int32_t>(std::lround(*w));
            break;
        case ZplCode('L', 'L'): {
            const ZplPieces p = SplitParams(params, ',');
            if (auto l = Number(Piece(p, 0), 1, kMostDots))
                label_.labelLength = static_cast<int32_t>(std::lround(*l));
            break;
        }
        default:
            // ^FX comments, media and printer settings: nothing to draw.
            break;
        }
    }

    void SelectFont(const ZplToken& token, char letter) {
        FontSpec spec;
        letter = Upper(letter);
        spec.letter = letter == '@' ? '0' : letter; // a font file: the scalable face
        const ZplPieces q = SplitParams(token.text, token.delimiter);
        const std::string_view q1 = Piece(q, 0);
        if (q1.size() > 3 && IsOrientation(Upper(q1[3])))
            field_.fontOrientation = Upper(q1[3]);
        spec.height = FontDimension(Piece(q, 1));
        spec.width = FontDimension(Piece(q, 2));
        field_.font = spec;
    }

    void SelectBarcode(const ZplToken& token, char type) {
        BarcodeSpec spec;
        spec.type = Upper(type);
        const ZplPieces p = SplitParams(token.params(), token.delimiter);
        if (!token.params().empty())
            for (const std::string_view piece : p)
                spec.params.emplace_back(piece);
        if (!spec.params.empty() && spec.params[0].size() == 1 &&
            IsOrientation(Upper(spec.params[0][0])))
            spec.orientation = Upper(spec.params[0][0]);
        field_.barcode = std::move(spec);
    }

    // Where the field goes, in label dots, and whether ^FT placed it. A ^FT
    // without coordinates follows on from the last field.
    struct Origin {
        double x, y;
        bool typeset;
    };
    Origin FieldOrigin() const {
        if (field_.typeset && !field_.x && !field_.y && nextTypeset_)
            return {nextTypeset_->first, nextTypeset_->second, true};
        return {homeX_ + field_.x.value_or(0), homeY_ + field_.y.value_or(0), field_.typeset};
    }

    Ink FieldInk(bool white = false) const {
        if (field_.reverse || labelReverse_)
            return Ink::Reverse;
        return white ? Ink::White : Ink::Black;
    }

    void EndField() {
        if (field_.number && !replaying_ && !recalled_.empty()) {
            // A value for the recalled format's field of that number.
            if (field_.data)
                fnValues_[*field_.number] =
                    field_.hex ? DecodeHex(*field_.data, field_.hexIndicator) : *field_.data;
            field_ = FieldState{};
            return;
        }
        if (field_.number && replaying_) {
            if (const auto it = fnValues_.find(*field_.number); it != fnValues_.end())
                field_.data = it->second;
        }
        if (field_.data) {
            std::string data =
                field_.hex ? DecodeHex(*field_.data, field_.hexIndicator) : std::move(*field_.data);
            if (field_.barcode)
                DrawSymbol(data);
            else if (field_.graphicSymbol)
                DrawGraphicSymbols(data);
            else
                DrawText(data);
        }
        // The field's own settings (origin, font, block, ^FH, ^FR, barcode)
        // end with it.
        field_ = FieldState{};
    }

    // A format that drew something becomes a label.
    void EndFormat() {
        if (label_.shapes.size() > formatStart_) {
            LabelFormat format;
            format.firstShape = formatStart_;
            format.endShape = label_.shapes.size();
            format.printWidth = label_.printWidth;
            format.labelLength = label_.labelLength;
            format.inverted = label_.inverted;
            label_.formats.push_back(format);
        }
        formatStart_ = label_.shapes.size();
    }

    LineFont ResolveFont() {
        const FontSpec spec = field_.font.value_or(defaultFont_);
        LineFont line;
        if (const FontCell* cell = BitmapFontCell(spec.letter)) {
            auto magnify = [](std::optional<double> size, int32_t base) -> std::optional<int32_t> {
                if (!size)
                    return std::nullopt;
                return std::clamp<int32_t>(static_cast<int32_t>(std::lround(*size / base)), 1, 10);
            };
            std::optional<int32_t> mh = magnify(spec.height, cell->height);
            std::optional<int32_t> mw = magnify(spec.width, cell->width);
            if (!mh)
                mh = mw.value_or(1);
            if (!mw)
                mw = *mh;
            line.cellHeight = static_cast<float>(cell->height * *mh);
            line.font.family = kBitmapFamily;
            line.font.bold = true;
            line.font.emDots = line.cellHeight;
            const float unit = measure_.AdvanceDots(line.font, "0");
            const float pitch = static_cast<float>((cell->width + cell->gap) * *mw);
            line.font.scaleX = unit > 0 ? pitch / unit : 1;
        } else {
            const double height = spec.height.value_or(spec.width.value_or(9));
            line.cellHeight = static_cast<float>(height);
            line.font.family = kScalableFamily;
            line.font.bold = true;
            line.font.emDots = static_cast<float>(height);
            // Our face is wider than the printers' scalable font: its glyphs
            // are narrowed to its width, scaled by a width given.
            line.font.scaleX = spec.width
                                   ? kScalableWidth * static_cast<float>(*spec.width / height)
                                   : kScalableWidth;
        }
        if (line.font.family == kScalableFamily) {
            // The printers' scalable font puts its capitals' tops at the
            // field's top: the baseline lies higher in the line than our
            // face's own ascent would put it.
            line.baseline = line.cellHeight * kScalableBaseline;
            return line;
        }
        const raster::FontMetrics m = measure_.MetricsDots(line.font);
        const float total = m.ascent + m.descent;
        line.baseline = total > 0 ? line.cellHeight * m.ascent / total : line.cellHeight * 0.8f;
        return line;
    }

    Shape TextShape(std::string text, const LineFont& font, float penX, float penY, float advance,
                    float top) {
        Shape s;
        s.kind = Shape::Kind::Text;
        s.ink = FieldInk();
        s.text = std::move(text);
        s.font = font.font;
        s.penX = penX;
        s.penY = penY;
        s.left = penX;
        s.right = penX + advance;
        s.top = top;
        s.bottom = top + font.cellHeight;
        return s;
    }

    void DrawText(std::string bytes) {
        // Line breaks that the label's file has within a field print nothing.
        std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
        const std::string text = TextUtf8(bytes, charset_);
        const LineFont font = ResolveFont();
        const char orientation = field_.fontOrientation.value_or(fieldOrientation_);
        const double angle = Angle(orientation);
        const Origin at = FieldOrigin();
        if (field_.block) {
            DrawBlock(text, font, angle, at);
            return;
        }
        const float advance = measure_.AdvanceDots(font.font, text);
        Shape s = TextShape(text, font, 0, font.baseline, advance, 0);
        s.place = at.typeset ? PlaceAnchor(angle, 0, font.baseline, at.x, at.y)
                             : PlaceTopLeft(angle, 0, 0, advance, font.cellHeight, at.x, at.y);
        double nx, ny;
        s.place.Map(advance, font.baseline, nx, ny);
        nextTypeset_ = {nx, ny};
        label_.shapes.push_back(std::move(s));
    }

    // ^GS: each letter of the data a symbol in a cell of the given size, one
    // beside the other: A registered, B copyright, C trade mark, D and E the
    // approval marks (their letters in a circle). Other bytes draw nothing.
    void DrawGraphicSymbols(const std::string& data) {
        const FieldState::SymbolSize& size = *field_.graphicSymbol;
        const FontSpec fallback = defaultFont_;
        const double h = size.height.value_or(size.width.value_or(fallback.height.value_or(9)));
        const double w = size.width.value_or(h);
        const char orientation = size.orientation.value_or(fieldOrientation_);
        const double angle = Angle(orientation);
        const Origin at = FieldOrigin();
        const float cellW = static_cast<float>(w), cellH = static_cast<float>(h);
        const float total = cellW * static_cast<float>(data.size());
        const Matrix place = at.typeset ? PlaceAnchor(angle, 0, cellH, at.x, at.y)
                                        : PlaceTopLeft(angle, 0, 0, total, cellH, at.x, at.y);
        auto text = [&](const std::string& s, float left, float emDots, float top, float room) {
            LineFont font;
            font.font.family = kScalableFamily;
            font.font.bold = true;
            font.font.emDots = emDots;
            font.cellHeight = emDots;
            font.baseline = emDots * kScalableBaseline;
            float advance = measure_.AdvanceDots(font.font, s);
            if (advance > 0) {
                font.font.scaleX = room / advance;
                advance = room;
            }
            Shape shape = TextShape(s, font, left, top + font.baseline, advance, top);
            shape.place = place;
            label_.shapes.push_back(std::move(shape));
        };
        float x = 0;
        for (const char c : data) {
            switch (Upper(c)) {
            case 'A':
                text("\xC2\xAE", x, cellH, 0, cellW);
                break;
            case 'B':
                text("\xC2\xA9", x, cellH, 0, cellW);
                break;
            case 'C':
                text("\xE2\x84\xA2", x, cellH, 0, cellW);
                break;
            case 'D':
            case 'E': {
                Shape ring;
                ring.kind = Shape::Kind::Ellipse;
                ring.ink = FieldInk();
                ring.place = place;
                ring.left = x;
                ring.right = x + cellW;
                ring.bottom = cellH;
                ring.stroke = std::max(1.0f, std::min(cellW, cellH) / 12);
                label_.shapes.push_back(std::move(ring));
                text(Upper(c) == 'D' ? "UL" : "CSA", x + cellW * 0.2f, cellH * 0.5f, cellH * 0.25f,
                     cellW * 0.6f);
                break;
            }
            default:
                break;
            }
            x += cellW;
        }
        double nx, ny;
        place.Map(total, cellH, nx, ny);
        nextTypeset_ = {nx, ny};
    }

    // ^FB: words wrapped to the block's width, "\&" a line break, at most the
    // block's lines, each line justified in the block.
    void DrawBlock(const std::string& text, const LineFont& font, double angle, const Origin& at) {
        const BlockSpec& block = *field_.block;
        std::vector<std::string> paragraphs;
        for (size_t from = 0;;) {
            const size_t brk = text.find("\\&", from);
            paragraphs.push_back(
                text.substr(from, brk == std::string::npos ? std::string::npos : brk - from));
            if (brk == std::string::npos)
                break;
            from = brk + 2;
        }
        struct Line {
            std::vector<std::string> words;
            bool last = false; // of its paragraph: not stretched by J
        };
        std::vector<Line> lines;
        const float space = measure_.AdvanceDots(font.font, " ");
        for (const std::string& paragraph : paragraphs) {
            Line line;
            float used = 0;
            size_t i = 0;
            while (i <= paragraph.size() && lines.size() < static_cast<size_t>(block.maxLines)) {
                const size_t end = std::min(paragraph.find(' ', i), paragraph.size());
                std::string word = paragraph.substr(i, end - i);
                i = end + 1;
                if (word.empty() && end < paragraph.size())
                    continue;
                const float indent = lines.empty() ? 0 : static_cast<float>(block.hangingIndent);
                const float room = static_cast<float>(block.width) - indent;
                const float w = measure_.AdvanceDots(font.font, word);
                if (!line.words.empty() && used + space + w > room) {
                    lines.push_back(std::move(line));
                    line = Line{};
                    used = 0;
                }
                used += (line.words.empty() ? 0 : space) + w;
                if (!word.empty() || line.words.empty())
                    line.words.push_back(std::move(word));
            }
            if (lines.size() < static_cast<size_t>(block.maxLines)) {
                line.last = true;
                lines.push_back(std::move(line));
            }
        }
        const float lineHeight = font.cellHeight + static_cast<float>(block.lineSpacing);
        const float width = static_cast<float>(block.width);
        const float height =
            std::max(font.cellHeight, lineHeight * static_cast<float>(block.maxLines));
        const Matrix place =
            at.typeset
                ? PlaceAnchor(angle, 0,
                              lineHeight * static_cast<float>(block.maxLines - 1) + font.baseline,
                              at.x, at.y)
                : PlaceTopLeft(angle, 0, 0, width, height, at.x, at.y);
        for (size_t n = 0; n < lines.size(); ++n) {
            const Line& line = lines[n];
            const float indent = n == 0 ? 0 : static_cast<float>(block.hangingIndent);
            const float y = lineHeight * static_cast<float>(n);
            std::string joined;
            float wordsWidth = 0;
            for (size_t k = 0; k < line.words.size(); ++k) {
                joined += (k ? " " : "") + line.words[k];
                wordsWidth += measure_.AdvanceDots(font.font, line.words[k]);
            }
            if (block.justification == 'J' && !line.last && line.words.size() > 1) {
                const float gap =
                    (width - indent - wordsWidth) / static_cast<float>(line.words.size() - 1);
                float x = indent;
                for (const std::string& word : line.words) {
                    const float w = measure_.AdvanceDots(font.font, word);
                    Shape s = TextShape(word, font, x, y + font.baseline, w, y);
                    s.place = place;
                    label_.shapes.push_back(std::move(s));
                    x += w + gap;
                }
                continue;
            }
            const float w = measure_.AdvanceDots(font.font, joined);
            float x = indent;
            if (block.justification == 'C')
                x = indent + (width - indent - w) / 2;
            else if (block.justification == 'R')
                x = width - w;
            Shape s = TextShape(joined, font, x, y + font.baseline, w, y);
            s.place = place;
            label_.shapes.push_back(std::move(s));
        }
    }

    void DrawSymbol(const std::string& data) {
        const BarcodeSpec& spec = *field_.barcode;
        const Origin at = FieldOrigin();
        auto skip = [&](const std::string& why) {
            label_.skippedFields.push_back(fmt::format(
                "barcode field of type {} at {},{} is not drawn: {}", spec.type ? spec.type : '?',
                std::lround(at.x), std::lround(at.y), why));
        };
        if (!symbols::IsSupported(spec.type)) {
            skip("this barcode type is not supported");
            return;
        }
        symbols::SymbolRequest request;
        request.type = spec.type;
        request.params = spec.params;
        request.moduleWidth = module_;
        request.ratio = ratio_;
        request.barHeight = barHeight_;
        request.defaultOrientation = fieldOrientation_;
        request.dpi = options_.dpi;
        symbols::Symbol symbol;
        std::string reason;
        if (!symbols::EncodeSymbol(request, data, symbol, reason)) {
            skip(reason.empty() ? "the data cannot be encoded" : reason);
            return;
        }
        const double angle = Angle(symbol.orientation);
        const float w = static_cast<float>(symbol.width), h = static_cast<float>(symbol.height);
        // On whole pixels: the module scaled to a whole number of pixels (never
        // none), the symbol with it, and its corner on a pixel's edge. A matrix
        // or stacked symbol always needs that (its modules must line up in both
        // directions); a linear barcode whose narrow module covers
        // kLinearExactFromPixels or more keeps its printed length instead: each
        // edge falls on its nearest pixel edge, so a module of two pixels or more
        // is off by at most half a pixel a side, which scans, and the barcode is
        // as long as the printer makes it (a two-dot module at 8 dots/mm, 2.95
        // pixels, would otherwise grow the barcode by a sixtieth).
        constexpr double kLinearExactFromPixels = 2;
        const bool linear = std::string_view("7QXOD0").find(spec.type) == std::string_view::npos;
        double k = 1;
        const double ppd = options_.pixelsPerDot;
        if (ppd > 0 && symbol.module > 0) {
            const double modulePx = static_cast<double>(symbol.module) * ppd;
            if (!linear || modulePx < kLinearExactFromPixels)
                k = std::max(1.0, std::round(modulePx)) / modulePx;
        }
        Matrix place = at.typeset ? PlaceAnchor(angle, 0, static_cast<float>(symbol.barsBottom * k),
                                                at.x, at.y)
                                  : PlaceTopLeft(angle, 0, 0, static_cast<float>(w * k),
                                                 static_cast<float>(h * k), at.x, at.y);
        if (ppd > 0 && symbol.module > 0) {
            place = place.Then(Matrix{k, 0, 0, k, 0, 0});
            place.x0 = std::round(place.x0 * ppd) / ppd;
            place.y0 = std::round(place.y0 * ppd) / ppd;
        }
        Shape bars;
        bars.kind = Shape::Kind::Rects;
        bars.ink = FieldInk();
        bars.place = place;
        bars.right = w;
        bars.bottom = h;
        bars.coords.reserve(symbol.bars.size() * 4);
        for (const symbols::Rect& r : symbol.bars) {
            bars.coords.push_back(static_cast<float>(r.x));
            bars.coords.push_back(static_cast<float>(r.y));
            bars.coords.push_back(static_cast<float>(r.x) + static_cast<float>(r.w));
            bars.coords.push_back(static_cast<float>(r.y) + static_cast<float>(r.h));
        }
        label_.shapes.push_back(std::move(bars));
        for (const symbols::TextRun& run : symbol.texts) {
            if (run.h <= 0 || run.text.empty())
                continue;
            LineFont font;
            font.font.family = kBitmapFamily;
            font.font.emDots = static_cast<float>(run.h);
            font.cellHeight = static_cast<float>(run.h);
            const raster::FontMetrics m = measure_.MetricsDots(font.font);
            font.baseline = m.ascent + m.descent > 0
                                ? font.cellHeight * m.ascent / (m.ascent + m.descent)
                                : font.cellHeight * 0.8f;
            float advance = measure_.AdvanceDots(font.font, run.text);
            // A line wider than its cell is narrowed to fit it.
            if (advance > static_cast<float>(run.w) && advance > 0) {
                font.font.scaleX = static_cast<float>(run.w) / advance;
                advance = static_cast<float>(run.w);
            }
            const float x = static_cast<float>(run.x) + (static_cast<float>(run.w) - advance) / 2;
            Shape s = TextShape(run.text, font, x, static_cast<float>(run.y) + font.baseline,
                                advance, static_cast<float>(run.y));
            s.place = place;
            label_.shapes.push_back(std::move(s));
        }
        double nx, ny;
        place.Map(w, static_cast<float>(symbol.barsBottom), nx, ny);
        nextTypeset_ = {nx, ny};
    }

    // Graphics are not turned by ^FW; ^FT places their bottom-left corner,
    // and one whose top would lie above the label starts at its top edge, as
    // on a printer.
    Matrix GraphicPlace(float width, float height) const {
        (void)width;
        const Origin at = FieldOrigin();
        return at.typeset ? Matrix::Translation(at.x, std::max(0.0, at.y - height))
                          : Matrix::Translation(at.x, at.y);
    }

    static bool White(std::string_view colour) {
        return !colour.empty() && Upper(colour[0]) == 'W';
    }

    void DrawBox(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',');
        const double t = Number(Piece(p, 2), 1, kMostDots).value_or(1);
        const double w = std::max(t, Number(Piece(p, 0), 1, kMostDots).value_or(t));
        const double h = std::max(t, Number(Piece(p, 1), 1, kMostDots).value_or(t));
        const double rounding = Number(Piece(p, 4), 0, 8).value_or(0);
        Shape s;
        s.ink = FieldInk(White(Piece(p, 3)));
        s.place = GraphicPlace(static_cast<float>(w), static_cast<float>(h));
        s.right = static_cast<float>(w);
        s.bottom = static_cast<float>(h);
        const double shorter = std::min(w, h);
        if (rounding > 0) {
            s.kind = Shape::Kind::RoundBox;
            s.radius = static_cast<float>(std::round(rounding) * shorter / 16);
            s.stroke = 2 * t >= shorter ? 0 : static_cast<float>(t);
        } else if (2 * t >= shorter) {
            s.coords = {0, 0, static_cast<float>(w), static_cast<float>(h)};
        } else {
            const float W = static_cast<float>(w), H = static_cast<float>(h),
                        T = static_cast<float>(t);
            // Four sides that do not overlap, so a reversed frame inverts each pixel once.
            s.coords = {0, 0, W, T, 0, H - T, W, H, 0, T, T, H - T, W - T, T, W, H - T};
        }
        label_.shapes.push_back(std::move(s));
    }

    void AddEllipse(double w, double h, double t, bool white) {
        Shape s;
        s.kind = Shape::Kind::Ellipse;
        s.ink = FieldInk(white);
        s.place = GraphicPlace(static_cast<float>(w), static_cast<float>(h));
        s.right = static_cast<float>(w);
        s.bottom = static_cast<float>(h);
        s.stroke = 2 * t >= std::min(w, h) ? 0 : static_cast<float>(t);
        label_.shapes.push_back(std::move(s));
    }

    void DrawCircle(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',');
        const double d = Number(Piece(p, 0), 3, 4095).value_or(3);
        const double t = Number(Piece(p, 1), 1, 4095).value_or(1);
        AddEllipse(d, d, t, White(Piece(p, 2)));
    }

    void DrawEllipse(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',');
        const double t = Number(Piece(p, 2), 1, 4095).value_or(1);
        const double w = Number(Piece(p, 0), 3, 4095).value_or(t);
        const double h = Number(Piece(p, 1), 3, 4095).value_or(t);
        AddEllipse(w, h, t, White(Piece(p, 3)));
    }

    // ^GD: a line of the given thickness from one corner of its box to the
    // other, inside the box. The thickness is taken across the box's shorter
    // side, so that a flat line keeps it rather than thinning to a hairline.
    void DrawDiagonal(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',');
        const double t = Number(Piece(p, 2), 1, kMostDots).value_or(1);
        const float w = static_cast<float>(Number(Piece(p, 0), 3, kMostDots).value_or(t));
        const float h = static_cast<float>(Number(Piece(p, 1), 3, kMostDots).value_or(t));
        const std::string_view o = Piece(p, 4);
        const bool leanLeft = !o.empty() && (Upper(o[0]) == 'L' || o[0] == '\\');
        Shape s;
        s.kind = Shape::Kind::Polygon;
        s.ink = FieldInk(White(Piece(p, 3)));
        s.place = GraphicPlace(w, h);
        s.right = w;
        s.bottom = h;
        if (w >= h) {
            const float T = static_cast<float>(std::min<double>(t, h));
            if (leanLeft) // top-left to bottom-right
                s.coords = {0, 0, 0, T, w, h, w, h - T};
            else // bottom-left to top-right
                s.coords = {0, h, 0, h - T, w, 0, w, T};
        } else {
            const float T = static_cast<float>(std::min<double>(t, w));
            if (leanLeft)
                s.coords = {0, 0, T, 0, w, h, w - T, h};
            else
                s.coords = {0, h, T, h, w, 0, w - T, 0};
        }
        label_.shapes.push_back(std::move(s));
    }

    // ~DG d:o.x,t,w,data: an image in ASCII hex (or a base64 form) kept
    // in the printer's memory.
    void DownloadGraphic(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',', 3);
        const std::string name = ObjectName(Piece(p, 0), "GRF");
        const auto number = [&](size_t i) {
            return static_cast<int32_t>(Number(Piece(p, i), -1, 2147483647.0).value_or(-1));
        };
        KeepGraphic(name, 'A', number(1), number(2), Piece(p, 3));
    }

    // ~DY d:f,b,x,t,w,data: an object in ASCII hex (A), binary (B) or
    // compressed (C); graphics (x = G) are kept.
    void DownloadObject(std::string_view params) {
        const ZplPieces p = SplitParams(params, ',', 5);
        const std::string_view b = Piece(p, 1), x = Piece(p, 2);
        const char format = b.empty() ? 'A' : Upper(b[0]);
        const char kind = x.empty() ? 'G' : Upper(x[0]);
        const std::string name = ObjectName(Piece(p, 0), kind == 'G' ? "GRF" : x);
        if (kind != 'G') {
            label_.skippedFields.push_back(
                fmt::format("stored object {} is not kept: only graphics (.GRF) are", name));
            return;
        }
        const auto number = [&](size_t i) {
            return static_cast<int32_t>(Number(Piece(p, i), -1, 2147483647.0).value_or(-1));
        };
        KeepGraphic(name, format, number(3), number(4), Piece(p, 5));
    }

    void KeepGraphic(const std::string& name, char format, int32_t total, int32_t bytesPerRow,
                     std::string_view data) {
        GraphicImage image;
        std::string reason;
        if (!DecodeGraphicField(format, total, total, bytesPerRow, data, image, reason)) {
            label_.skippedFields.push_back(
                fmt::format("stored graphic {} is not kept: {}", name,
                            reason.empty() ? std::string("malformed graphic") : reason));
            return;
        }
        const std::vector<uint8_t> packed = PackGraphic(image);
        if (!storage_.Write(ObjectKey(name), packed.data(), packed.size()))
            label_.skippedFields.push_back(
                fmt::format("stored graphic {} is not kept: too large for the memory", name));
    }

    // ^XG d:o.x,mx,my and ^IM d:o.x: a stored image at the field's origin.
    void DrawStoredGraphic(std::string_view params, bool magnify) {
        const ZplPieces p = SplitParams(params, ',');
        const std::string name = ObjectName(Piece(p, 0), "GRF");
        const auto factor = [&](size_t i) {
            return magnify
                       ? static_cast<int32_t>(std::lround(Number(Piece(p, i), 1, 10).value_or(1)))
                       : 1;
        };
        GraphicImage image;
        if (!UnpackGraphic(storage_.ReadBytes(ObjectKey(name)), image)) {
            const Origin at = FieldOrigin();
            label_.skippedFields.push_back(
                fmt::format("stored image {} at {},{} is not drawn: it is not in the printer's "
                            "memory",
                            name, std::lround(at.x), std::lround(at.y)));
            return;
        }
        AddImage(image, factor(1), factor(2));
    }

    // A ^DF format's commands as they will be read again: each with the
    // standard prefixes (the prefixes may have changed by then).
    void StoreToken(const ZplToken& token) {
        if (token.code == ZplCode('C', 'C') || token.code == ZplCode('C', 'T') ||
            token.code == ZplCode('C', 'D'))
            return;
        storedText_.push_back(token.prefix);
        storedText_.push_back(static_cast<char>(token.code >> 8));
        storedText_.push_back(static_cast<char>(token.code & 0xFF));
        storedText_.append(token.params());
    }

    void FinishStoredFormat() {
        std::vector<uint8_t> value{'F'};
        value.insert(value.end(), storedText_.begin(), storedText_.end());
        if (!storage_.Write(ObjectKey(*storing_), value.data(), value.size()))
            label_.skippedFields.push_back(
                fmt::format("stored format {} is not kept: too large for the memory", *storing_));
        storing_.reset();
        storedText_.clear();
    }

    // ^XF: the stored format is drawn with this one, at its end, once the
    // values of its ^FN fields have been read.
    void RecallFormat(std::string_view params) {
        if (replaying_)
            return;
        const std::string name = ObjectName(SplitParams(params, ',')[0], "ZPL");
        const std::vector<uint8_t> value = storage_.ReadBytes(ObjectKey(name));
        if (value.empty() || value[0] != 'F') {
            label_.skippedFields.push_back(fmt::format(
                "stored format {} is not drawn: it is not in the printer's memory", name));
            return;
        }
        recalled_.emplace_back(value.begin() + 1, value.end());
    }

    void ReplayRecalledFormats() {
        if (recalled_.empty())
            return;
        const std::vector<std::string> formats = std::move(recalled_);
        recalled_.clear();
        replaying_ = true;
        for (const std::string& text : formats) {
            ZplTokenizer tokenizer(text);
            while (tokenizer.next()) {
                const ZplToken& token = tokenizer.current();
                if (token.code != ZplCode('X', 'A') && token.code != ZplCode('X', 'Z'))
                    Apply(token);
            }
            EndField();
        }
        replaying_ = false;
        fnValues_.clear();
    }

    void DrawGraphicField(std::string_view params) {
        // Four parameters, then the data, which may hold commas itself.
        const ZplPieces p = SplitParams(params, ',', 4);
        const Origin at = FieldOrigin();
        auto skip = [&](const std::string& why) {
            label_.skippedFields.push_back(fmt::format("graphic field at {},{} is not drawn: {}",
                                                       std::lround(at.x), std::lround(at.y), why));
        };
        const std::string_view format = Piece(p, 0);
        const char f = format.empty() ? 'A' : Upper(format[0]);
        const auto number = [&](size_t i) {
            return static_cast<int32_t>(Number(Piece(p, i), -1, 2147483647.0).value_or(-1));
        };
        GraphicImage image;
        std::string reason;
        if (!DecodeGraphicField(f, number(1), number(2), number(3), Piece(p, 4), image, reason)) {
            skip(reason.empty() ? "malformed graphic field" : reason);
            return;
        }
        AddImage(image, 1, 1);
    }

    // An image, each dot magnified to mx x my dots.
    void AddImage(const GraphicImage& image, int32_t mx, int32_t my) {
        if (image.bytesPerRow <= 0 || image.rows <= 0)
            return;
        Shape s;
        s.ink = FieldInk();
        const float w = static_cast<float>(image.bytesPerRow * 8 * mx),
                    h = static_cast<float>(image.rows * my);
        s.place = GraphicPlace(w, h);
        s.right = w;
        s.bottom = h;
        // Each row's runs of black dots.
        for (int32_t y = 0; y < image.rows; ++y) {
            const uint8_t* row = image.bits.data() + static_cast<size_t>(y) * image.bytesPerRow;
            int32_t x = 0;
            const int32_t dots = image.bytesPerRow * 8;
            while (x < dots) {
                while (x < dots && !(row[x >> 3] & (0x80 >> (x & 7))))
                    ++x;
                const int32_t from = x;
                while (x < dots && (row[x >> 3] & (0x80 >> (x & 7))))
                    ++x;
                if (x > from) {
                    s.coords.push_back(static_cast<float>(from * mx));
                    s.coords.push_back(static_cast<float>(y * my));
                    s.coords.push_back(static_cast<float>(x * mx));
                    s.coords.push_back(static_cast<float>((y + 1) * my));
                }
            }
        }
        label_.shapes.push_back(std::move(s));
    }

    const PrinterOptions& options_;
    ITextMeasure& measure_;
    JobStorage jobStorage_;
    IStorage& storage_;
    // ^DF: the name the format being read is kept under, and its commands.
    std::optional<std::string> storing_;
    std::string storedText_;
    // ^XF: the formats recalled in this one, and the values of their fields.
    std::vector<std::string> recalled_;
    std::map<int32_t, std::string> fnValues_;
    bool replaying_ = false;
    PrinterLabel label_;
    FieldState field_;
    FontSpec defaultFont_{'A', 9.0, 5.0};
    char fieldOrientation_ = 'N';
    double homeX_ = 0, homeY_ = 0;
    int32_t module_ = 2;
    float ratio_ = 3.0f;
    int32_t barHeight_ = 10;
    int32_t charset_ = 0;
    bool labelReverse_ = false;
    std::optional<std::pair<double, double>> nextTypeset_;
    size_t formatStart_ = 0;
};

} // namespace

namespace {

// The prefixes and the delimiter in force, as ~CC, ~CT and ~CD leave them; 0
// for the defaults (the caret also takes 1E, the tilde 10).
struct PrefixState {
    uint8_t caret = 0, tilde = 0, delimiter = 0;
    bool IsDefault() const { return caret == 0 && tilde == 0 && delimiter == 0; }
    bool IsCaret(uint8_t b) const { return caret != 0 ? b == caret : (b == '^' || b == 0x1E); }
    bool IsTilde(uint8_t b) const { return tilde != 0 ? b == tilde : (b == '~' || b == 0x10); }
    // Commands that put these settings back in a tokenizer that starts from
    // the defaults: the delimiter and the caret while the tilde is still '~',
    // the tilde last.
    std::string Commands() const {
        std::string out;
        if (delimiter != 0)
            out += std::string("~CD") + static_cast<char>(delimiter);
        if (caret != 0)
            out += std::string("~CC") + static_cast<char>(caret);
        if (tilde != 0)
            out += std::string("~CT") + static_cast<char>(tilde);
        return out;
    }
};

bool Letters(std::string_view input, size_t at, const char* code) {
    return at + 2 < input.size() && input[at + 1] == code[0] && input[at + 2] == code[1];
}

// Where reading goes on from `from`: the next format start, or the next
// command that takes effect outside a format (the prefix and delimiter
// changes, and the downloads to the printer's memory).
size_t NextStart(std::string_view input, size_t from, const PrefixState& state) {
    for (size_t i = from; i + 2 < input.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(input[i]);
        const bool caret = state.IsCaret(b), tilde = state.IsTilde(b);
        if (!caret && !tilde)
            continue;
        if (caret && Letters(input, i, "XA"))
            return i;
        if (Letters(input, i, "CC") || Letters(input, i, "CT") || Letters(input, i, "CD"))
            return i;
        if (tilde && (Letters(input, i, "DG") || Letters(input, i, "DY")))
            return i;
    }
    return std::string_view::npos;
}

} // namespace

void WalkPrinterTokens(std::string_view input, const std::function<void(const ZplToken&)>& each) {
    input = SkipFileMark(input);
    // A driver's wrapper may put bytes of its own before the label, and stray
    // bytes may lie between formats, where the tokenizer would stop: reading
    // goes on at the next format or the next command that applies outside one.
    // A tokenizer started there is first given the prefixes in force.
    constexpr size_t kRoom = 16; // room for the prefix commands before any start
    std::string copy;            // the input behind that room, made when first needed
    PrefixState state;
    size_t pos = 0;
    bool first = true;
    while (pos < input.size()) {
        size_t start = NextStart(input, pos, state);
        if (start == std::string_view::npos) {
            if (!first)
                break;
            start = 0; // no format start at all: read the input as it is
        }
        first = false;
        std::string_view rest = input.substr(start);
        size_t restOffset = start; // where rest starts in the input
        size_t settingTokens = 0;
        if (!state.IsDefault()) {
            const std::string commands = state.Commands();
            if (copy.empty())
                copy = std::string(kRoom, ' ') + std::string(input);
            // The bytes before the start have been read: the commands take their place.
            const size_t at = kRoom + start - commands.size();
            copy.replace(at, commands.size(), commands);
            rest = std::string_view(copy).substr(at);
            restOffset = start - commands.size();
            settingTokens = commands.size() / 4;
        }
        ZplTokenizer tokenizer(rest);
        size_t end = 0;
        while (tokenizer.next()) {
            const ZplToken& token = tokenizer.current();
            end = static_cast<size_t>(token.text.data() - rest.data()) + token.text.size();
            if (settingTokens > 0) {
                --settingTokens;
                continue;
            }
            if (token.text.size() == 4 &&
                (token.code == ZplCode('C', 'C') || token.code == ZplCode('C', 'T') ||
                 token.code == ZplCode('C', 'D'))) {
                const uint8_t setting = static_cast<uint8_t>(token.text[3]);
                if (token.code == ZplCode('C', 'C'))
                    state.caret = setting;
                else if (token.code == ZplCode('C', 'T'))
                    state.tilde = setting;
                else
                    state.delimiter = setting;
            }
            each(token);
        }
        pos = std::max(restOffset + end, start + 1);
    }
}

const FontCell* BitmapFontCell(char letter) {
    for (const auto& [l, cell] : kBitmapFonts)
        if (l == letter)
            return &cell;
    return nullptr;
}

PrinterLabel ReadPrinterLabel(std::string_view input, const PrinterOptions& options,
                              ITextMeasure& measure) {
    Interpreter interpreter(options, measure);
    interpreter.Run(input);
    return interpreter.Take();
}

} // namespace TmZpl::printer
