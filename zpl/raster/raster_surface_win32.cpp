// The GDI+ backend. GDI+ draws into a bitmap over our own buffer, so the
// pixels the canvas reads are the ones GDI+ wrote, with no copy or LockBits.
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves out the COM types GDI+'s headers use (PROPID).
#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "zpl/raster/raster_surface.h"

namespace TmZpl::raster {

namespace {

// GDI+ wants GdiplusStartup before its first object. Shutting it down while a
// surface (or a static font family) still lives would free them under us, and
// the process end frees everything anyway, so the session is never closed.
class GdiplusSession {
public:
    static bool Ready() {
        static const GdiplusSession session;
        return session.ready_;
    }

private:
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        ready_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
        if (ready_) {
            // The header's generic family and format are made on first use into
            // unguarded globals; making them here, under the static's guard,
            // keeps two threads from racing to make them.
            Gdiplus::FontFamily::GenericSansSerif();
            Gdiplus::StringFormat::GenericTypographic();
        }
    }

    ULONG_PTR token_ = 0;
    bool ready_ = false;
};

// Bytes B, G, R, X: the layout PixelView promises and PixelFormat32bppRGB has.
constexpr uint32_t kBytesPerPixel = 4;

// A 32-bit GDI+ bitmap over a buffer this object owns.
class OwnedBitmap {
public:
    OwnedBitmap(uint32_t width, uint32_t height, uint8_t fill)
        : width_(width), height_(height),
          bytes_(static_cast<size_t>(width) * height * kBytesPerPixel, fill),
          bitmap_(static_cast<INT>(width), static_cast<INT>(height),
                  static_cast<INT>(width * kBytesPerPixel), PixelFormat32bppRGB, bytes_.data()) {}
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;

    bool Valid() const { return bitmap_.GetLastStatus() == Gdiplus::Ok; }
    Gdiplus::Bitmap* Bitmap() { return &bitmap_; }
    uint8_t* Row(uint32_t y) { return bytes_.data() + static_cast<size_t>(y) * Stride(); }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    uint32_t Stride() const { return width_ * kBytesPerPixel; }

private:
    uint32_t width_, height_;
    std::vector<uint8_t> bytes_; // before bitmap_: the bitmap is made over it
    Gdiplus::Bitmap bitmap_;
};

Gdiplus::Matrix ToGdiplus(const Matrix& m) {
    // GDI+ maps row vectors: x' = m11*x + m21*y + dx, y' = m12*x + m22*y + dy.
    return Gdiplus::Matrix(static_cast<Gdiplus::REAL>(m.xx), static_cast<Gdiplus::REAL>(m.yx),
                           static_cast<Gdiplus::REAL>(m.xy), static_cast<Gdiplus::REAL>(m.yy),
                           static_cast<Gdiplus::REAL>(m.x0), static_cast<Gdiplus::REAL>(m.y0));
}

// The most a matrix stretches a length: at most its Frobenius norm.
double Stretch(const Matrix& m) {
    return std::sqrt(m.xx * m.xx + m.yx * m.yx + m.xy * m.xy + m.yy * m.yy);
}

// How far the chords drawn for a curve may stray from it, in pixels.
constexpr double kFlatness = 0.1;
constexpr double kPi = 3.14159265358979323846;

// Points along an arc of the ellipse about (cx, cy) with radii rx and ry, from
// `start` through `sweep` radians (clockwise on the screen: y grows downwards),
// close enough that no chord strays more than kFlatness from the arc once the
// matrix has stretched it by up to `stretch`.
//
// Ovals and round corners are drawn as these chords rather than as GDI+ arcs:
// Wine's GDI+ fills arcs up to a pixel off (an oval lost its top row and left
// column) and overflows its stack flattening a large one (an oval a few
// thousand pixels across). Chords this fine cover other pixels than the curve
// only where it passes within a tenth of a pixel of a pixel's centre.
void AddArcPoints(std::vector<Gdiplus::PointF>& points, double cx, double cy, double rx, double ry,
                  double start, double sweep, double stretch) {
    // A chord over an angle a strays up to radius * (1 - cos(a / 2)) from the
    // arc. The cap keeps an absurd matrix from asking for millions of points.
    constexpr double kMostChords = 4096;
    const double radius = std::max(rx, ry) * stretch;
    const double angle = radius > kFlatness ? 2 * std::acos(1 - kFlatness / radius) : kPi / 2;
    const int chords =
        static_cast<int>(std::clamp(std::ceil(std::abs(sweep) / angle), 1.0, kMostChords));
    for (int i = 0; i <= chords; ++i) {
        const double a = start + sweep * i / chords;
        points.emplace_back(static_cast<Gdiplus::REAL>(cx + rx * std::cos(a)),
                            static_cast<Gdiplus::REAL>(cy + ry * std::sin(a)));
    }
}

// A matrix that squashes the plane onto a line or a point leaves nothing with
// an area to draw.
bool Invertible(const Matrix& m) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    return std::isfinite(det) && det != 0 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

// How a path turns into coverage. A stroke width of 0 fills the path.
struct Ink {
    float strokeWidth = 0;
    bool antialias = false;
};

void Render(OwnedBitmap& target, const Matrix& m, const Gdiplus::GraphicsPath& path, const Ink& ink,
            const Gdiplus::Color& colour) {
    Gdiplus::Graphics graphics(target.Bitmap());
    graphics.SetSmoothingMode(ink.antialias ? Gdiplus::SmoothingModeAntiAlias
                                            : Gdiplus::SmoothingModeNone);
    // Pixel centres at .5, as in cairo: a shape covers a pixel (without
    // anti-aliasing) when it covers the pixel's centre, so a rectangle on whole
    // pixel edges covers exactly the pixels inside it on both backends.
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    const Gdiplus::Matrix transform = ToGdiplus(m);
    if (graphics.SetTransform(&transform) != Gdiplus::Ok)
        return; // drawn without it, the shape would land somewhere else
    if (ink.strokeWidth > 0) {
        Gdiplus::Pen pen(colour, ink.strokeWidth);
        pen.SetAlignment(Gdiplus::PenAlignmentCenter);
        // Only open figures (lines) have caps; cairo's default is butt.
        pen.SetLineCap(Gdiplus::LineCapFlat, Gdiplus::LineCapFlat, Gdiplus::DashCapFlat);
        pen.SetLineJoin(Gdiplus::LineJoinMiter);
        graphics.DrawPath(&pen, &path);
    } else {
        Gdiplus::SolidBrush brush(colour);
        graphics.FillPath(&brush, &path);
    }
}

// Moves dst towards its inverse by the coverage a: none leaves it, full
// coverage gives 255 - dst, as cairo's difference with a white source does.
uint8_t Reverse(uint8_t dst, uint8_t a) {
    const int delta = a * (255 - 2 * dst);
    const int step = delta >= 0 ? (delta + 127) / 255 : -((127 - delta) / 255);
    return static_cast<uint8_t>(std::clamp(dst + step, 0, 255));
}

// A pixel box [x0, x1) x [y0, y1) on the surface.
struct PixelBox {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

std::wstring Utf16(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX))
        return {};
    // Without MB_ERR_INVALID_CHARS each invalid byte becomes U+FFFD, so any
    // bytes a label holds still draw as something.
    const int size = static_cast<int>(utf8.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (count <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

// GetFontData names a table by its four letters as they lie in memory.
constexpr DWORD TableTag(const char (&name)[5]) {
    return static_cast<DWORD>(static_cast<uint8_t>(name[0])) |
           static_cast<DWORD>(static_cast<uint8_t>(name[1])) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(name[2])) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(name[3])) << 24;
}

// A GDI font selected into a memory DC: GDI's font mapper picks the face, and
// the face's tables can be read.
class GdiFont {
public:
    GdiFont(const wchar_t* face, bool bold) {
        dc_ = CreateCompatibleDC(nullptr);
        // The height only picks a size; the tables are the same at any size.
        // Swiss (sans serif) is what the mapper falls back to.
        font_ = CreateFontW(-100, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            VARIABLE_PITCH | FF_SWISS, face);
        if (dc_ != nullptr && font_ != nullptr)
            previous_ = SelectObject(dc_, font_);
    }
    ~GdiFont() {
        if (previous_ != nullptr)
            SelectObject(dc_, previous_);
        if (font_ != nullptr)
            DeleteObject(font_);
        if (dc_ != nullptr)
            DeleteDC(dc_);
    }
    GdiFont(const GdiFont&) = delete;
    GdiFont& operator=(const GdiFont&) = delete;

    // The face GDI chose, which is another than the one asked for when it has
    // none by that name.
    std::wstring Face() const {
        wchar_t face[LF_FACESIZE] = {};
        if (previous_ == nullptr || GetTextFaceW(dc_, LF_FACESIZE, face) <= 0)
            return {};
        return face;
    }

    // The tables are big-endian.
    std::optional<uint16_t> U16(DWORD tag, DWORD offset) const {
        uint8_t bytes[2];
        if (previous_ == nullptr ||
            GetFontData(dc_, tag, offset, bytes, sizeof bytes) != sizeof bytes)
            return std::nullopt;
        return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

// sxHeight in font units over unitsPerEm, when the face records one: the
// OS/2 table has it from version 2 on.
std::optional<float> ReadXHeightInEms(const wchar_t* face, bool bold) {
    const GdiFont tables(face, bold);
    // Another face's tables would give another font's x-height.
    if (lstrcmpiW(tables.Face().c_str(), face) != 0)
        return std::nullopt;
    const auto version = tables.U16(TableTag("OS/2"), 0);
    if (!version || *version < 2)
        return std::nullopt;
    const auto sxHeight = tables.U16(TableTag("OS/2"), 86);
    const auto unitsPerEm = tables.U16(TableTag("head"), 18);
    if (!sxHeight || !unitsPerEm || *unitsPerEm == 0)
        return std::nullopt;
    const auto units = static_cast<int16_t>(*sxHeight); // an FWORD: signed
    if (units <= 0)
        return std::nullopt;
    return static_cast<float>(units) / static_cast<float>(*unitsPerEm);
}

// Fonts shipped beside the program (the printer dialect's faces), for a system
// that has no such family installed. GDI+ reads them into a collection of this
// process's own; nothing is installed on the machine.
class ShippedFonts {
public:
    static ShippedFonts& Instance() {
        static ShippedFonts fonts;
        return fonts;
    }
    Gdiplus::PrivateFontCollection& Collection() { return collection_; }

private:
    ShippedFonts() {
        wchar_t path[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return;
        std::wstring folder(path, n);
        const size_t slash = folder.find_last_of(L"\\/");
        folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
        for (const wchar_t* file : {L"DejaVuSansCondensed.ttf", L"DejaVuSansCondensed-Bold.ttf",
                                    L"DejaVuSansMono.ttf", L"DejaVuSansMono-Bold.ttf"}) {
            const std::wstring full = folder + file;
            if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
                collection_.AddFontFile(full.c_str());
        }
    }
    Gdiplus::PrivateFontCollection collection_;
};

// Font families and x-heights for the life of the process. Finding a family
// by name and reading a face's tables cost far more than drawing a line of
// text, and a label asks for the same few fonts again at every field end. Both
// maps are bounded: past their size they start afresh (families still in use
// stay alive through their shared references).
class FontCache {
public:
    using Family = std::shared_ptr<const Gdiplus::FontFamily>;

    static FontCache& Instance() {
        static FontCache cache;
        return cache;
    }

    // The family by that name, or null when GDI+ has none.
    Family Find(const std::wstring& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = families_.find(name); it != families_.end())
            return it->second;
        auto family = std::make_shared<Gdiplus::FontFamily>(name.c_str());
        Family found;
        if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable()) {
            found = std::move(family);
        } else {
            auto shipped = std::make_shared<Gdiplus::FontFamily>(
                name.c_str(), &ShippedFonts::Instance().Collection());
            if (shipped->GetLastStatus() == Gdiplus::Ok && shipped->IsAvailable())
                found = std::move(shipped);
        }
        if (families_.size() >= kMost)
            families_.clear();
        families_.emplace(name, found);
        return found;
    }

    // The family drawn when the wanted one is missing: GDI+'s generic sans
    // serif, or, on a Wine without the faces GDI+ looks for there, the sans
    // serif GDI's mapper picks among the fonts there are.
    Family Default() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (defaultKnown_)
                return default_;
        }
        Family family;
        const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
        WCHAR name[LF_FACESIZE] = {};
        if (generic != nullptr && generic->GetFamilyName(name) == Gdiplus::Ok)
            family = Find(name);
        if (!family) {
            const std::wstring mapped = GdiFont(L"", false).Face();
            if (!mapped.empty())
                family = Find(mapped);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        default_ = family;
        defaultKnown_ = true;
        return family;
    }

    std::optional<float> XHeightInEms(const std::wstring& face, bool bold) {
        const auto key = std::make_pair(face, bold);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = xHeights_.find(key); it != xHeights_.end())
                return it->second;
        }
        const std::optional<float> ems = ReadXHeightInEms(face.c_str(), bold);
        std::lock_guard<std::mutex> lock(mutex_);
        if (xHeights_.size() >= kMost)
            xHeights_.clear();
        xHeights_.emplace(key, ems);
        return ems;
    }

    // The ink box of a text's outline in a family, style and size, unscaled:
    // what MeasureText found for it before. A label's text is measured in the
    // measuring pass and again in the drawing pass, each time outlined anew
    // (the dearest thing GDI+ does for text), so both passes and the labels
    // after them share the box found once.
    struct InkKey {
        Family family; // held, so that no other family takes its address
        INT style;
        float sizePx;
        std::wstring text;
        bool operator<(const InkKey& other) const {
            return std::tie(family, style, sizePx, text) <
                   std::tie(other.family, other.style, other.sizePx, other.text);
        }
    };

    std::optional<Gdiplus::RectF> FindInk(const InkKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = inks_.find(key); it != inks_.end())
            return it->second;
        return std::nullopt;
    }

    void KeepInk(InkKey key, const Gdiplus::RectF& ink) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inks_.size() >= kMostInks || inkChars_ + key.text.size() > kMostInkChars) {
            inks_.clear();
            inkChars_ = 0;
        }
        const size_t chars = key.text.size();
        if (inks_.emplace(std::move(key), ink).second)
            inkChars_ += chars;
    }

    // The face drawn for a family asked for bold or not, and its metrics in
    // font units: a label sets its font at every field, and GDI+ looks the
    // styles up anew each time it is asked.
    struct Face {
        INT style = Gdiplus::FontStyleRegular;
        UINT16 em = 0, ascent = 0, descent = 0;
    };

    Face FaceOf(const Family& family, bool bold) {
        const auto key = std::make_pair(family, bold);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = faces_.find(key); it != faces_.end())
                return it->second;
        }
        // GDI+ has no synthetic bold (cairo-ft's emboldening); the family's
        // bold face is the nearest it has. A family without the wanted face is
        // drawn with the one it has, as AddString fails for a missing face.
        Face face;
        if (bold && family->IsStyleAvailable(Gdiplus::FontStyleBold))
            face.style = Gdiplus::FontStyleBold;
        else if (!family->IsStyleAvailable(Gdiplus::FontStyleRegular) &&
                 family->IsStyleAvailable(Gdiplus::FontStyleBold))
            face.style = Gdiplus::FontStyleBold;
        face.em = family->GetEmHeight(face.style);
        face.ascent = family->GetCellAscent(face.style);
        face.descent = family->GetCellDescent(face.style);
        std::lock_guard<std::mutex> lock(mutex_);
        if (faces_.size() >= kMost)
            faces_.clear();
        faces_.emplace(key, face);
        return face;
    }

    // One character's outline in a family, style and size, with the pen at
    // (0, 0) on the baseline, and how far the pen moves over it.
    struct GlyphKey {
        Family family; // held, as in InkKey
        INT style;
        float sizePx;
        wchar_t ch;
        bool operator<(const GlyphKey& other) const {
            return std::tie(family, style, sizePx, ch) <
                   std::tie(other.family, other.style, other.sizePx, other.ch);
        }
    };
    struct Glyph {
        std::vector<Gdiplus::PointF> points;
        std::vector<BYTE> types;
        float advance = 0;
    };
    using GlyphPtr = std::shared_ptr<const Glyph>;

    // nullptr when not known yet; a Glyph without an advance is one that
    // cannot be placed by itself (the text is outlined whole).
    GlyphPtr FindGlyph(const GlyphKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = glyphs_.find(key); it != glyphs_.end())
            return it->second;
        return nullptr;
    }

    void KeepGlyph(const GlyphKey& key, GlyphPtr glyph) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (glyphs_.size() >= kMostGlyphs)
            glyphs_.clear();
        glyphs_.emplace(key, std::move(glyph));
    }

    // A glyph's coverage as drawn at a pen position's fraction of a pixel
    // (in steps of 1/kPhases), in a horizontal scale, aliased or not: bytes of
    // 0..255, row by row, the top left pixel `left`, `top` pixels from the
    // whole pixel the pen's position falls in.
    static constexpr int kPhases = 16;
    struct MaskKey {
        GlyphKey glyph;
        float scaleX;
        bool antialias;
        int phaseX, phaseY;
        bool operator<(const MaskKey& other) const {
            return std::tie(glyph, scaleX, antialias, phaseX, phaseY) <
                   std::tie(other.glyph, other.scaleX, other.antialias, other.phaseX, other.phaseY);
        }
    };
    struct Mask {
        int left = 0, top = 0;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> coverage;
    };
    using MaskPtr = std::shared_ptr<const Mask>;

    MaskPtr FindMask(const MaskKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = masks_.find(key); it != masks_.end())
            return it->second;
        return nullptr;
    }

    void KeepMask(const MaskKey& key, MaskPtr mask) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (masks_.size() >= kMostMasks || maskBytes_ + mask->coverage.size() > kMostMaskBytes) {
            masks_.clear();
            maskBytes_ = 0;
        }
        const size_t bytes = mask->coverage.size();
        if (masks_.emplace(key, std::move(mask)).second)
            maskBytes_ += bytes;
    }

private:
    static constexpr size_t kMost = 256;
    static constexpr size_t kMostGlyphs = 1 << 14;
    static constexpr size_t kMostMasks = 1 << 15;
    static constexpr size_t kMostMaskBytes = size_t{32} << 20;
    // Enough for both passes over a label of many thousand distinct fields,
    // and the texts they hold at most 8 MB of UTF-16 (labels of long texts).
    static constexpr size_t kMostInks = 1 << 16;
    static constexpr size_t kMostInkChars = 1 << 22;
    FontCache() = default;

    std::mutex mutex_;
    std::map<std::wstring, Family> families_;
    std::map<std::pair<std::wstring, bool>, std::optional<float>> xHeights_;
    std::map<InkKey, Gdiplus::RectF> inks_;
    size_t inkChars_ = 0;
    std::map<std::pair<Family, bool>, Face> faces_;
    std::map<GlyphKey, GlyphPtr> glyphs_;
    std::map<MaskKey, MaskPtr> masks_;
    size_t maskBytes_ = 0;
    Family default_;
    bool defaultKnown_ = false;
};

class GdiplusSurface final : public IRasterSurface {
public:
    GdiplusSurface(uint32_t width, uint32_t height) : canvas_(width, height, 0xFF) {}

    bool Valid() const { return canvas_.Valid(); }

    PixelView Pixels() override {
        return {canvas_.Row(0), canvas_.Width(), canvas_.Height(), canvas_.Stride(),
                kBytesPerPixel};
    }

    void DrawRect(const Matrix& m, float left, float top, float right, float bottom,
                  const Paint& paint) override {
        Gdiplus::GraphicsPath path;
        path.AddRectangle(Box(left, top, right, bottom));
        Shape(m, path, paint);
    }

    void DrawRoundRect(const Matrix& m, float left, float top, float right, float bottom,
                       float radius, const Paint& paint) override {
        const Gdiplus::RectF box = Box(left, top, right, bottom);
        const double r = std::min<double>(radius, std::min(box.Width, box.Height) / 2);
        Gdiplus::GraphicsPath path;
        if (r > 0) {
            // The corners' chords in one polygon: the edges between them are
            // the sides.
            const double x0 = box.X + r, y0 = box.Y + r;
            const double x1 = box.X + box.Width - r, y1 = box.Y + box.Height - r;
            const double stretch = Stretch(m);
            std::vector<Gdiplus::PointF> points;
            AddArcPoints(points, x0, y0, r, r, kPi, kPi / 2, stretch);
            AddArcPoints(points, x1, y0, r, r, 3 * kPi / 2, kPi / 2, stretch);
            AddArcPoints(points, x1, y1, r, r, 0, kPi / 2, stretch);
            AddArcPoints(points, x0, y1, r, r, kPi / 2, kPi / 2, stretch);
            path.AddPolygon(points.data(), static_cast<INT>(points.size()));
        } else {
            path.AddRectangle(box);
        }
        Shape(m, path, paint);
    }

    void DrawOval(const Matrix& m, float left, float top, float right, float bottom,
                  const Paint& paint) override {
        const Gdiplus::RectF box = Box(left, top, right, bottom);
        const double rx = box.Width / 2.0, ry = box.Height / 2.0;
        std::vector<Gdiplus::PointF> points;
        AddArcPoints(points, box.X + rx, box.Y + ry, rx, ry, 0, 2 * kPi, Stretch(m));
        points.pop_back(); // the polygon closes itself
        Gdiplus::GraphicsPath path;
        path.AddPolygon(points.data(), static_cast<INT>(points.size()));
        Shape(m, path, paint);
    }

    void DrawLine(const Matrix& m, float x0, float y0, float x1, float y1,
                  const Paint& paint) override {
        // A line has no inside: it is always stroked.
        Paint stroke = paint;
        stroke.style = Paint::Style::Stroke;
        Gdiplus::GraphicsPath path;
        path.AddLine(x0, y0, x1, y1);
        Shape(m, path, stroke);
    }

    void SetFont(const FontRequest& font) override {
        font_ = font;
        xHeight_.reset();
        family_.reset();
        FontCache& cache = FontCache::Instance();
        if (!font.family.empty())
            family_ = cache.Find(Utf16(font.family));
        if (!family_)
            family_ = cache.Default();
        if (!family_)
            return;
        const FontCache::Face face = cache.FaceOf(family_, font.embolden || font.bold);
        style_ = face.style;
        const UINT16 em = face.em;
        ascent_ = em > 0 ? font.sizePx * face.ascent / em : 0;
        descent_ = em > 0 ? font.sizePx * face.descent / em : 0;
    }

    void FillRects(const Matrix& m, const float* ltrb, size_t count, const Paint& paint) override {
        if (count == 0)
            return;
        std::vector<Gdiplus::RectF> rects;
        rects.reserve(count);
        for (size_t i = 0; i < count; ++i, ltrb += 4)
            if (std::isfinite(ltrb[0]) && std::isfinite(ltrb[1]) && std::isfinite(ltrb[2]) &&
                std::isfinite(ltrb[3]))
                rects.push_back(Box(ltrb[0], ltrb[1], ltrb[2], ltrb[3]));
        if (rects.empty() || rects.size() > static_cast<size_t>(INT_MAX))
            return;
        Gdiplus::GraphicsPath path;
        path.AddRectangles(rects.data(), static_cast<INT>(rects.size()));
        Paint fill = paint;
        fill.style = Paint::Style::Fill;
        Shape(m, path, fill);
    }

    void FillPolygon(const Matrix& m, const float* xy, size_t count, const Paint& paint) override {
        if (count < 3 || count > static_cast<size_t>(INT_MAX))
            return;
        std::vector<Gdiplus::PointF> points;
        points.reserve(count);
        for (size_t i = 0; i < count; ++i)
            points.emplace_back(xy[2 * i], xy[2 * i + 1]);
        Gdiplus::GraphicsPath path;
        path.AddPolygon(points.data(), static_cast<INT>(points.size()));
        Paint fill = paint;
        fill.style = Paint::Style::Fill;
        Shape(m, path, fill);
    }

    FontMetrics Metrics() override { return {ascent_, descent_}; }

    float Advance(std::string_view utf8) override {
        if (!family_)
            return 0;
        const std::wstring text = Utf16(utf8);
        if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
            return 0;
        const Gdiplus::Font font(family_.get(), font_.sizePx, style_, Gdiplus::UnitPixel);
        Gdiplus::Graphics graphics(canvas_.Bitmap());
        Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
        format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
        Gdiplus::RectF box;
        if (graphics.MeasureString(text.data(), static_cast<INT>(text.size()), &font,
                                   Gdiplus::PointF(0, 0), &format, &box) != Gdiplus::Ok)
            return 0;
        return box.Width * font_.scaleX;
    }

    TextBounds MeasureText(std::string_view utf8) override {
        if (!family_)
            return {};
        FontCache::InkKey key{family_, style_, font_.sizePx, Utf16(utf8)};
        if (key.text.empty())
            return {};
        // A size that is not a number would not order the cache's keys.
        const bool cacheable = std::isfinite(font_.sizePx);
        FontCache& cache = FontCache::Instance();
        std::optional<Gdiplus::RectF> known;
        if (cacheable)
            known = cache.FindInk(key);
        if (!known) {
            // The box of the outline's points, control points too: it is the
            // ink's box where the glyphs have points on their extremes, as
            // fonts are made. (Flattening first would make it exact, but
            // Wine's GDI+ overflows its stack flattening text of a thousand
            // pixels.) A composed outline's box is taken from its points, as
            // GetBounds takes it.
            Gdiplus::RectF box;
            std::vector<Gdiplus::PointF> points;
            if (ComposedPoints(key.text, points, nullptr)) {
                if (points.empty())
                    return {};
                float lo[2] = {points[0].X, points[0].Y}, hi[2] = {lo[0], lo[1]};
                for (const Gdiplus::PointF& p : points) {
                    lo[0] = std::min(lo[0], p.X);
                    lo[1] = std::min(lo[1], p.Y);
                    hi[0] = std::max(hi[0], p.X);
                    hi[1] = std::max(hi[1], p.Y);
                }
                box = Gdiplus::RectF(lo[0], lo[1], hi[0] - lo[0], hi[1] - lo[1]);
            } else {
                Gdiplus::GraphicsPath path;
                if (!TextPath(key.text, path) || path.GetBounds(&box) != Gdiplus::Ok)
                    return {};
            }
            known = box;
            if (cacheable)
                cache.KeepInk(std::move(key), box);
        }
        const Gdiplus::RectF& ink = *known;
        const float a = ink.X * font_.scaleX, b = (ink.X + ink.Width) * font_.scaleX;
        return {std::min(a, b), ink.Y, std::max(a, b), ink.Y + ink.Height};
    }

    float XHeight() override {
        if (!xHeight_) {
            xHeight_ = 0.0f;
            if (!family_)
                return *xHeight_;
            WCHAR face[LF_FACESIZE] = {};
            std::optional<float> ems;
            if (family_->GetFamilyName(face) == Gdiplus::Ok)
                ems = FontCache::Instance().XHeightInEms(face, style_ == Gdiplus::FontStyleBold);
            if (ems)
                xHeight_ = *ems * font_.sizePx;
            else
                xHeight_ = std::max(0.0f, -MeasureText("x").top);
        }
        return *xHeight_;
    }

    void DrawText(const Matrix& m, float penX, float penY, std::string_view utf8,
                  bool reverse) override {
        // Text is filled as the same outline MeasureText measures, so what is
        // drawn is what was measured; the text rendering hint plays no part in
        // filling a path, the smoothing mode does.
        const Matrix placed =
            m.Then(Matrix::Translation(penX, penY)).Then(Matrix{font_.scaleX, 0, 0, 1, 0, 0});
        const std::wstring text = Utf16(utf8);
        if (!reverse && DrawGlyphMasks(placed, text))
            return;
        Gdiplus::GraphicsPath path;
        if (!TextPath(text, path))
            return;
        Draw(placed, path, Ink{0, font_.antialias}, reverse);
    }

private:
    static Gdiplus::RectF Box(float left, float top, float right, float bottom) {
        const float x = std::min(left, right), y = std::min(top, bottom);
        return Gdiplus::RectF(x, y, std::max(left, right) - x, std::max(top, bottom) - y);
    }

    // The text's outline with the pen at (0, 0) on the baseline, unscaled.
    bool TextPath(const std::wstring& text, Gdiplus::GraphicsPath& path) const {
        if (!family_ || text.empty())
            return false;
        // Texts of simple scripts are put together from their glyphs'
        // outlines, each made once: AddString is the dearest part of drawing
        // text, and it outlines every glyph of every text anew.
        if (ComposedPath(text, path))
            return path.GetPointCount() > 0;
        return AddWhole(text, path) && path.GetPointCount() > 0;
    }

    bool AddWhole(const std::wstring& text, Gdiplus::GraphicsPath& path) const {
        // AddString puts the top of the line at the origin; the baseline is
        // the cell ascent below it.
        return path.AddString(text.data(), static_cast<INT>(text.size()), family_.get(), style_,
                              font_.sizePx, Gdiplus::PointF(0, -ascent_),
                              Gdiplus::StringFormat::GenericTypographic()) == Gdiplus::Ok;
    }

    // Characters of scripts that are drawn one glyph after the other, each
    // the same wherever it stands (no shaping, no combining marks).
    static bool PlacedAlone(wchar_t c) {
        const auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
        return in(0x20, 0x7E) || in(0xA0, 0x24F) || in(0x370, 0x3FF) || in(0x400, 0x482) ||
               in(0x48A, 0x4FF) || in(0x2010, 0x2027) || in(0x2030, 0x205E) || in(0x20A0, 0x20C0) ||
               in(0x2100, 0x214F);
    }

    // A glyph's outline, outlined alone, and its advance: how far a glyph
    // after it (kMark, which every face has) stands further right in the pair
    // than alone. AddString sets each glyph at the pen and moves the pen by the
    // glyph's advance, so the pair's mark stands where the composed text puts
    // it. A glyph not outlined as expected keeps no advance.
    static constexpr wchar_t kMark = L'H';

    FontCache::GlyphPtr GlyphOf(wchar_t c) const {
        FontCache& cache = FontCache::Instance();
        const FontCache::GlyphKey key{family_, style_, font_.sizePx, c};
        if (FontCache::GlyphPtr known = cache.FindGlyph(key))
            return known;
        auto glyph = std::make_shared<FontCache::Glyph>();
        glyph->advance = NAN;
        Gdiplus::GraphicsPath alone, pair, mark;
        const wchar_t two[2] = {c, kMark};
        if (AddWhole(std::wstring(1, c), alone) && AddWhole(std::wstring(two, 2), pair) &&
            AddWhole(std::wstring(1, kMark), mark)) {
            const INT n = alone.GetPointCount(), m = mark.GetPointCount();
            if (n >= 0 && m > 0 && pair.GetPointCount() == n + m) {
                std::vector<Gdiplus::PointF> both(static_cast<size_t>(n + m));
                std::vector<Gdiplus::PointF> marks(static_cast<size_t>(m));
                glyph->points.resize(static_cast<size_t>(n));
                glyph->types.resize(static_cast<size_t>(n));
                if (pair.GetPathPoints(both.data(), n + m) == Gdiplus::Ok &&
                    mark.GetPathPoints(marks.data(), m) == Gdiplus::Ok &&
                    (n == 0 || (alone.GetPathPoints(glyph->points.data(), n) == Gdiplus::Ok &&
                                alone.GetPathTypes(glyph->types.data(), n) == Gdiplus::Ok)))
                    glyph->advance = both[static_cast<size_t>(n)].X - marks[0].X;
            }
        }
        if (std::isnan(glyph->advance)) {
            glyph->points.clear();
            glyph->types.clear();
        }
        DropLonePoints(*glyph);
        cache.KeepGlyph(key, glyph);
        return glyph;
    }

    // Wine's AddString ends some glyphs (the u of a regular face) with a figure of a
    // single point, and its fill stops at such a figure: the rest of the path
    // (the rest of the text) went undrawn. A point has no area; it goes.
    static void DropLonePoints(FontCache::Glyph& glyph) {
        const auto starts = [&glyph](size_t i) {
            return (glyph.types[i] & Gdiplus::PathPointTypePathTypeMask) ==
                   Gdiplus::PathPointTypeStart;
        };
        size_t kept = 0;
        for (size_t i = 0; i < glyph.points.size(); ++i) {
            const bool alone = starts(i) && (i + 1 == glyph.points.size() || starts(i + 1));
            if (alone)
                continue;
            glyph.points[kept] = glyph.points[i];
            glyph.types[kept] = glyph.types[i];
            ++kept;
        }
        glyph.points.resize(kept);
        glyph.types.resize(kept);
    }

    // The text's outline put together from its glyphs' outlines, as AddString
    // places them; false for a text it cannot be put together for.
    bool ComposedPath(const std::wstring& text, Gdiplus::GraphicsPath& path) const {
        std::vector<Gdiplus::PointF> points;
        std::vector<BYTE> types;
        if (!ComposedPoints(text, points, &types))
            return false;
        if (points.empty())
            return true; // spaces only: no outline, as AddString gives none
        if (points.size() > static_cast<size_t>(INT_MAX))
            return false;
        Gdiplus::GraphicsPath composed(points.data(), types.data(),
                                       static_cast<INT>(points.size()));
        path.AddPath(&composed, FALSE);
        return true;
    }

    // The composed outline's points (and their types, when asked for).
    bool ComposedPoints(const std::wstring& text, std::vector<Gdiplus::PointF>& points,
                        std::vector<BYTE>* types) const {
        if (!std::isfinite(font_.sizePx))
            return false;
        for (const wchar_t c : text)
            if (!PlacedAlone(c))
                return false;
        float x = 0;
        for (const wchar_t c : text) {
            const FontCache::GlyphPtr glyph = GlyphOf(c);
            if (std::isnan(glyph->advance))
                return false;
            for (const Gdiplus::PointF& p : glyph->points)
                points.emplace_back(x + p.X, p.Y);
            if (types)
                types->insert(types->end(), glyph->types.begin(), glyph->types.end());
            x += glyph->advance;
        }
        return true;
    }

    // Black text that is not turned or slanted is drawn glyph by glyph from
    // cached coverage: GDI+ spends about as long on setting up a fill as on
    // the fill itself, and a label's texts share most of their glyphs. Each
    // glyph is filled once per position within a pixel (to 1/16 of a pixel),
    // then copied. False when the text is to be drawn as one path.
    bool DrawGlyphMasks(const Matrix& m, const std::wstring& text) {
        if (!family_ || text.empty() || !std::isfinite(font_.sizePx) || m.xy != 0 || m.yx != 0 ||
            m.yy != 1 || !(m.xx > 0) || !std::isfinite(m.xx) || !std::isfinite(m.x0) ||
            !std::isfinite(m.y0) || std::abs(m.x0) > 1e6 || std::abs(m.y0) > 1e6)
            return false;
        std::vector<FontCache::GlyphPtr> glyphs;
        glyphs.reserve(text.size());
        for (const wchar_t c : text) {
            if (!PlacedAlone(c))
                return false;
            glyphs.push_back(GlyphOf(c));
            if (std::isnan(glyphs.back()->advance))
                return false;
        }
        constexpr int kPhases = FontCache::kPhases;
        const auto whole = [](double at, int& phase) {
            double pixel = std::floor(at);
            phase = static_cast<int>(std::lround((at - pixel) * kPhases));
            if (phase == kPhases) {
                phase = 0;
                pixel += 1;
            }
            return static_cast<int64_t>(pixel);
        };
        int phaseY = 0;
        const int64_t y = whole(m.y0, phaseY);
        struct Placed {
            FontCache::MaskPtr mask;
            int64_t x;
        };
        std::vector<Placed> placed;
        placed.reserve(text.size());
        float pen = 0; // summed as ComposedPoints sums it
        for (size_t i = 0; i < text.size(); ++i) {
            const FontCache::Glyph& glyph = *glyphs[i];
            if (!glyph.points.empty()) {
                int phaseX = 0;
                const int64_t x = whole(m.x0 + m.xx * pen, phaseX);
                const FontCache::MaskKey key{{family_, style_, font_.sizePx, text[i]},
                                             static_cast<float>(m.xx),
                                             font_.antialias,
                                             phaseX,
                                             phaseY};
                FontCache::MaskPtr mask = MaskOf(key, glyph);
                if (!mask)
                    return false;
                placed.push_back({std::move(mask), x});
            }
            pen += glyph.advance;
        }
        for (const Placed& glyph : placed)
            Darken(*glyph.mask, glyph.x + glyph.mask->left, y + glyph.mask->top);
        return true;
    }

    static constexpr double kMostMaskSide = 256;

    FontCache::MaskPtr MaskOf(const FontCache::MaskKey& key, const FontCache::Glyph& glyph) {
        FontCache& cache = FontCache::Instance();
        if (FontCache::MaskPtr known = cache.FindMask(key))
            return known;
        const double dx = static_cast<double>(key.phaseX) / FontCache::kPhases;
        const double dy = static_cast<double>(key.phaseY) / FontCache::kPhases;
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (const Gdiplus::PointF& p : glyph.points) {
            const double at[2] = {key.scaleX * p.X + dx, p.Y + dy};
            for (int i = 0; i < 2; ++i) {
                lo[i] = std::min(lo[i], at[i]);
                hi[i] = std::max(hi[i], at[i]);
            }
        }
        auto mask = std::make_shared<FontCache::Mask>();
        if (!std::isfinite(lo[0]) || !std::isfinite(lo[1]) || !std::isfinite(hi[0]) ||
            !std::isfinite(hi[1]) || hi[0] - lo[0] > kMostMaskSide || hi[1] - lo[1] > kMostMaskSide)
            return nullptr; // large text is few glyphs: filled as a path
        mask->left = static_cast<int>(std::floor(lo[0])) - 1;
        mask->top = static_cast<int>(std::floor(lo[1])) - 1;
        mask->width = static_cast<uint32_t>(static_cast<int>(std::ceil(hi[0])) + 1 - mask->left);
        mask->height = static_cast<uint32_t>(static_cast<int>(std::ceil(hi[1])) + 1 - mask->top);
        OwnedBitmap bitmap(mask->width, mask->height, 0x00);
        if (!bitmap.Valid())
            return nullptr;
        const Gdiplus::GraphicsPath path(glyph.points.data(), glyph.types.data(),
                                         static_cast<INT>(glyph.points.size()));
        Render(bitmap, Matrix{key.scaleX, 0, 0, 1, dx - mask->left, dy - mask->top}, path,
               Ink{0, key.antialias}, Gdiplus::Color(255, 255, 255, 255));
        mask->coverage.resize(size_t{mask->width} * mask->height);
        for (uint32_t row = 0; row < mask->height; ++row) {
            const uint8_t* from = bitmap.Row(row);
            uint8_t* to = mask->coverage.data() + size_t{row} * mask->width;
            for (uint32_t col = 0; col < mask->width; ++col)
                to[col] = from[col * kBytesPerPixel + 1]; // G: white paints all three alike
        }
        cache.KeepMask(key, mask);
        return mask;
    }

    // Black over the surface by the mask's coverage, its top left at (x, y).
    void Darken(const FontCache::Mask& mask, int64_t x, int64_t y) {
        const int64_t width = canvas_.Width(), height = canvas_.Height();
        const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + mask.width, width);
        const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + mask.height, height);
        for (int64_t row = y0; row < y1; ++row) {
            const uint8_t* coverage =
                mask.coverage.data() + static_cast<size_t>(row - y) * mask.width + (x0 - x);
            uint8_t* dst =
                canvas_.Row(static_cast<uint32_t>(row)) + static_cast<size_t>(x0) * kBytesPerPixel;
            for (int64_t col = x0; col < x1; ++col, ++coverage, dst += kBytesPerPixel) {
                const int keep = 255 - *coverage;
                if (keep == 255)
                    continue;
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<uint8_t>((dst[i] * keep + 127) / 255);
            }
        }
    }

    void Shape(const Matrix& m, const Gdiplus::GraphicsPath& path, const Paint& paint) {
        if (paint.style == Paint::Style::Stroke && !(paint.strokeWidth > 0))
            return; // cairo draws nothing with no width; GDI+ would draw a hairline
        const float width = paint.style == Paint::Style::Stroke ? paint.strokeWidth : 0;
        Draw(m, path, Ink{width, false}, paint.reverse, paint.white);
    }

    void Draw(const Matrix& m, const Gdiplus::GraphicsPath& path, const Ink& ink, bool reverse,
              bool white = false) {
        if (!Invertible(m) || !std::isfinite(ink.strokeWidth))
            return;
        // Coordinates that are not numbers, or infinite, cover no pixels.
        Gdiplus::RectF user;
        if (path.GetBounds(&user) != Gdiplus::Ok || !std::isfinite(user.X) ||
            !std::isfinite(user.Y) || !std::isfinite(user.Width) || !std::isfinite(user.Height))
            return;
        if (!reverse) {
            Render(canvas_, m, path, ink,
                   white ? Gdiplus::Color(255, 255, 255, 255) : Gdiplus::Color(255, 0, 0, 0));
            return;
        }
        // GDI+ has no difference blend: the shape's coverage is drawn white on
        // black into a mask the size of its box, then each covered pixel below
        // is inverted by that coverage.
        const PixelBox box = Bounds(m, user, ink);
        if (box.Empty())
            return;
        OwnedBitmap mask(box.x1 - box.x0, box.y1 - box.y0, 0x00);
        if (!mask.Valid())
            return;
        const Matrix shifted =
            Matrix::Translation(-static_cast<double>(box.x0), -static_cast<double>(box.y0)).Then(m);
        Render(mask, shifted, path, ink, Gdiplus::Color(255, 255, 255, 255));
        for (uint32_t y = box.y0; y < box.y1; ++y) {
            const uint8_t* coverage = mask.Row(y - box.y0);
            uint8_t* dst = canvas_.Row(y) + static_cast<size_t>(box.x0) * kBytesPerPixel;
            for (uint32_t x = box.x0; x < box.x1; ++x) {
                const uint8_t a = coverage[1]; // G: white paints all three alike
                if (a != 0) {
                    dst[0] = Reverse(dst[0], a);
                    dst[1] = Reverse(dst[1], a);
                    dst[2] = Reverse(dst[2], a);
                }
                coverage += kBytesPerPixel;
                dst += kBytesPerPixel;
            }
        }
    }

    // The pixels a shape may touch: its path's box mapped through the matrix,
    // widened for the pen, a pixel of slack, clipped to the surface.
    PixelBox Bounds(const Matrix& m, const Gdiplus::RectF& user, const Ink& ink) const {
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (const double x : {user.X, user.X + user.Width}) {
            for (const double y : {user.Y, user.Y + user.Height}) {
                double p[2];
                m.Map(x, y, p[0], p[1]);
                for (int i = 0; i < 2; ++i) {
                    lo[i] = std::min(lo[i], p[i]);
                    hi[i] = std::max(hi[i], p[i]);
                }
            }
        }
        // Half the pen through the matrix, times sqrt 2 for a miter on a
        // right-angled corner.
        const double margin = ink.strokeWidth / 2.0 * Stretch(m) * std::sqrt(2.0) + 1;
        const double limits[2] = {static_cast<double>(canvas_.Width()),
                                  static_cast<double>(canvas_.Height())};
        uint32_t from[2], to[2];
        for (int i = 0; i < 2; ++i) {
            if (!std::isfinite(lo[i] - margin) || !std::isfinite(hi[i] + margin))
                return {};
            from[i] = static_cast<uint32_t>(std::clamp(std::floor(lo[i] - margin), 0.0, limits[i]));
            to[i] = static_cast<uint32_t>(std::clamp(std::ceil(hi[i] + margin), 0.0, limits[i]));
        }
        return {from[0], from[1], to[0], to[1]};
    }

    OwnedBitmap canvas_;
    FontRequest font_;
    FontCache::Family family_;
    INT style_ = Gdiplus::FontStyleRegular;
    float ascent_ = 0;
    float descent_ = 0;
    std::optional<float> xHeight_;
};

} // namespace

std::unique_ptr<IRasterSurface> CreateRasterSurface(uint32_t width, uint32_t height) {
    // GDI+ takes the sizes and the stride as INT. A buffer beyond INT_MAX bytes
    // is far past any label, and below it no row's offset overflows an INT.
    if (width == 0 || height == 0 || width > INT_MAX / kBytesPerPixel / height)
        return nullptr;
    if (!GdiplusSession::Ready())
        return nullptr;
    try {
        auto surface = std::make_unique<GdiplusSurface>(width, height);
        if (!surface->Valid())
            return nullptr;
        surface->SetFont(FontRequest{});
        return surface;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace TmZpl::raster
