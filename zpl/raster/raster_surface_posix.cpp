// The raster backend over a cairo image surface, with fonts from fontconfig and
// FreeType.
//
// cairo keeps errors on the object they happened on, and an error there is for
// good: every later call on that context or font quietly does nothing. So the
// input that cairo would reject (a matrix that cannot be inverted, invalid
// UTF-8, a font size of zero) is caught here first, and a context that errs all
// the same is replaced, so that one bad call never blanks the rest of a label.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "common/text.h"
#include "zpl/raster/raster_surface.h"

namespace TmZpl::raster {

namespace {

bool Finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// cairo rejects a matrix it cannot invert, and the error would stay on the
// context; such a matrix squashes every shape to a line or a point anyway.
bool ToCairo(const Matrix& m, cairo_matrix_t& out) {
    if (!Finite({m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}))
        return false;
    cairo_matrix_init(&out, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
    cairo_matrix_t inverse = out;
    return cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
}

// cairo refuses invalid UTF-8 with an error that sticks to the font, so invalid
// sequences become U+FFFD before it sees the text.
std::string ValidUtf8(std::string_view utf8) {
    return orva::common::ToUtf8(orva::common::FromUtf8(utf8));
}

// A cairo face for a font file, with synthetic bold or without. Only the file,
// the face in it and the synthetic bold go to cairo: a fontconfig match also
// carries the desktop's rendering choices (sub-pixel order, hinting,
// anti-aliasing), which cairo would let override ours, and a label must look
// the same on every machine. The bold goes in here rather than through
// cairo_ft_font_face_set_synthesize: cairo hands out one shared face object per
// file and options, so setting it on the face would embolden every surface's
// text in that font, and the scaled fonts cached before it not at all.
cairo_font_face_t* FaceForFile(const FcChar8* file, int index, bool embolden) {
    FcPattern* face = FcPatternCreate();
    if (face == nullptr)
        return nullptr;
    FcPatternAddString(face, FC_FILE, file);
    FcPatternAddInteger(face, FC_INDEX, index);
    FcPatternAddBool(face, FC_EMBOLDEN, embolden ? FcTrue : FcFalse);
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_pattern(face);
    FcPatternDestroy(face);
    if (cairoFace != nullptr && cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cairoFace);
        return nullptr;
    }
    return cairoFace;
}

// The families the engine itself asks for, and the faces that draw them: the
// faces the Windows build ships beside its programs, and the default family's
// (for which font 0's family stands in as well). These are opened by file:
// asking fontconfig would first read the system's whole font configuration,
// some hundred XML files, which costs a label with one line of text more than
// everything else it does. So these families draw the same on every machine,
// whatever else it has installed; any other family goes to fontconfig.
struct ShippedFamily {
    std::string_view key; // the family, lower case without blanks
    const char* regular;
    const char* bold;
};
constexpr const char* kShippedFontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr ShippedFamily kShippedFamilies[] = {
    {"", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {"verdana", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {"dejavusans", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {"dejavusanscondensed", "DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf"},
    {"dejavusansmono", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"},
};

// The shipped face's file for a family, or empty when the family is not one of
// them or its file is missing. Family names compare as fontconfig compares
// them: without case and blanks.
std::string ShippedFaceFile(std::string_view family, bool bold) {
    std::string key;
    for (char c : family) {
        if (c != ' ')
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const ShippedFamily& shipped : kShippedFamilies) {
        if (shipped.key != key)
            continue;
        std::string file =
            std::string(kShippedFontFolder) + (bold ? shipped.bold : shipped.regular);
        return access(file.c_str(), R_OK) == 0 ? file : std::string();
    }
    return {};
}

// The face for the family, in its regular upright normal-width style: a
// shipped face by file, else the face fontconfig picks (a family the system
// lacks gets fontconfig's substitute). The family goes into the pattern as a
// plain string: FcNameParse would read '-' and ':' in a family name as a size
// and properties.
cairo_font_face_t* MatchFace(const std::string& family, bool embolden, bool bold) {
    if (const std::string file = ShippedFaceFile(family, bold); !file.empty())
        return FaceForFile(reinterpret_cast<const FcChar8*>(file.c_str()), 0, embolden);

    FcPattern* want = FcPatternCreate();
    if (want == nullptr)
        return nullptr;
    if (!family.empty())
        FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(want, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddInteger(want, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    if (match == nullptr)
        return nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    cairo_font_face_t* cairoFace = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        cairoFace = FaceForFile(file, index, embolden);
    }
    FcPatternDestroy(match);
    return cairoFace;
}

// Path builders, in user units.

void RoundRectPath(cairo_t* cr, double left, double top, double right, double bottom,
                   double radius) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const double r = std::clamp(radius, 0.0, std::min(right - left, bottom - top) / 2);
    const double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - r, top + r, r, -quarter, 0);
    cairo_arc(cr, right - r, bottom - r, r, 0, quarter);
    cairo_arc(cr, left + r, bottom - r, r, quarter, 2 * quarter);
    cairo_arc(cr, left + r, top + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// Four cubic quarters rather than a scaled arc: a box of zero width or height
// would make the scale singular, which cairo takes as an error.
void OvalPath(cairo_t* cr, double left, double top, double right, double bottom) {
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double rx = (right - left) / 2, ry = (bottom - top) / 2;
    const double k = 0.5522847498307936; // 4/3 (sqrt 2 - 1): a quarter circle's handles
    cairo_new_sub_path(cr);
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    cairo_close_path(cr);
}

// The glyphs of a UTF-8 text with its pen at (x, y). The bytes go to cairo
// with their length, and invalid sequences become U+FFFD first, as cairo
// rejects them. cairo's conversion stops at a NUL byte whatever length it is
// given, so the text goes over in the pieces between NULs, each piece's pen
// where the last one ended: a NUL in field data draws nothing and takes no
// room, and the text after it is drawn.
struct Glyphs {
    std::vector<cairo_glyph_t> glyphs;
    int count() const { return static_cast<int>(glyphs.size()); }
    const cairo_glyph_t* data() const { return glyphs.data(); }

    Glyphs(cairo_scaled_font_t* font, double x, double y, std::string_view utf8) {
        const std::string valid = ValidUtf8(utf8);
        std::string_view rest = valid;
        while (!rest.empty()) {
            const size_t nul = rest.find('\0');
            const std::string_view piece = rest.substr(0, nul);
            rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
            if (piece.empty() || piece.size() > static_cast<size_t>(INT_MAX))
                continue;
            cairo_glyph_t* made = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(font, x, y, piece.data(), static_cast<int>(piece.size()),
                                                 &made, &count, nullptr, nullptr,
                                                 nullptr) != CAIRO_STATUS_SUCCESS) {
                glyphs.clear();
                return;
            }
            cairo_text_extents_t e;
            cairo_scaled_font_glyph_extents(font, made, count, &e);
            glyphs.insert(glyphs.end(), made, made + count);
            cairo_glyph_free(made);
            x += e.x_advance;
            y += e.y_advance;
        }
    }
};

// The font's x-height: the OS/2 figure where the face has one, else the ink of
// an "x".
float MeasureXHeight(cairo_scaled_font_t* font, float sizePx) {
    if (FT_Face face = cairo_ft_scaled_font_lock_face(font)) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        const double height =
            os2 != nullptr && os2->version >= 2 && os2->sxHeight > 0 && face->units_per_EM > 0
                ? double(os2->sxHeight) * sizePx / face->units_per_EM
                : 0;
        cairo_ft_scaled_font_unlock_face(font);
        if (height > 0)
            return static_cast<float>(height);
    }
    // Fonts without the OS/2 figure (old TrueType, Type 1, bitmap fonts).
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(font, "x", &e);
    return static_cast<float>(std::max(0.0, -e.y_bearing));
}

// Fonts for the life of the process. Matching a family with fontconfig and
// building a scaled font cost far more than drawing a line of text, and a label
// asks for the same few fonts again at every field end; so typefaces are kept
// by family and bold, scaled fonts by everything that shapes them. Both
// caches are bounded: past their size they start afresh (the fonts still in
// use stay alive through their own references).
struct ScaledFont {
    cairo_scaled_font_t* font = nullptr;
    float xHeight = 0; // pixels
    ScaledFont() = default;
    ScaledFont(const ScaledFont&) = delete;
    ScaledFont& operator=(const ScaledFont&) = delete;
    ~ScaledFont() {
        if (font != nullptr)
            cairo_scaled_font_destroy(font);
    }
};

class FontCache {
public:
    static FontCache& Instance() {
        static FontCache cache;
        return cache;
    }

    // The scaled font for a request, or null when there is none (no fonts
    // installed, or a size cairo cannot make).
    std::shared_ptr<ScaledFont> Get(const FontRequest& request) {
        const double width = double(request.sizePx) * request.scaleX, height = request.sizePx;
        if (!Finite({width, height}) || width <= 0 || height <= 0)
            return nullptr;
        const ScaledKey key{request.family, request.sizePx, request.scaleX, request.embolden,
                            request.antialias, request.bold};
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = scaled_.find(key); it != scaled_.end())
            return it->second;
        cairo_font_face_t* face = Face(request.family, request.embolden, request.bold);
        if (face == nullptr)
            return nullptr;
        cairo_matrix_t fontMatrix, identity;
        cairo_matrix_init_scale(&fontMatrix, width, height);
        cairo_matrix_init_identity(&identity);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, request.antialias ? CAIRO_ANTIALIAS_GRAY
                                                                    : CAIRO_ANTIALIAS_NONE);
        // Unhinted metrics: a measurement must not depend on how the outlines
        // snap to the pixel grid at this size.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        auto font = std::make_shared<ScaledFont>();
        font->font = cairo_scaled_font_create(face, &fontMatrix, &identity, options);
        cairo_font_options_destroy(options);
        if (cairo_scaled_font_status(font->font) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        font->xHeight = MeasureXHeight(font->font, request.sizePx);
        if (scaled_.size() >= kMostScaled)
            scaled_.clear();
        scaled_.emplace(key, font);
        return font;
    }

private:
    static constexpr size_t kMostFaces = 64, kMostScaled = 512;
    using FaceKey = std::tuple<std::string, bool, bool>;
    using ScaledKey = std::tuple<std::string, float, float, bool, bool, bool>;

    FontCache() = default;
    ~FontCache() {
        for (auto& [key, face] : faces_)
            cairo_font_face_destroy(face);
    }

    cairo_font_face_t* Face(const std::string& family, bool embolden, bool bold) {
        const FaceKey key{family, embolden, bold};
        if (auto it = faces_.find(key); it != faces_.end())
            return it->second;
        cairo_font_face_t* face = MatchFace(family, embolden, bold);
        if (face == nullptr)
            return nullptr;
        if (faces_.size() >= kMostFaces) {
            // The scaled fonts hold their own references to their faces.
            for (auto& [k, f] : faces_)
                cairo_font_face_destroy(f);
            faces_.clear();
        }
        faces_.emplace(key, face);
        return face;
    }

    std::mutex mutex_;
    std::map<FaceKey, cairo_font_face_t*> faces_;
    std::map<ScaledKey, std::shared_ptr<ScaledFont>> scaled_;
};

// The pages of the last large surface, kept for the next one: a label of the
// same size (the usual case: one printer, one label stock) then starts on pages
// that are already there, instead of faulting in a fresh page for every 4 KiB
// of its white fill. One mapping at most, and none over kMostKept.
class KeptPages {
public:
    static KeptPages& Instance() {
        static KeptPages* kept = new KeptPages; // never destroyed: surfaces may outlive statics
        return *kept;
    }
    // A kept mapping of `mapped` bytes, or null.
    uint8_t* Take(size_t mapped) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (map_ == nullptr || mapped_ != mapped)
            return nullptr;
        mapped_ = 0;
        return std::exchange(map_, nullptr);
    }
    // Keeps the mapping (and gives back the one kept before), or unmaps it.
    void Give(uint8_t* map, size_t mapped) {
        if (mapped > kMostKept) {
            munmap(map, mapped);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        uint8_t* old = std::exchange(map_, map);
        const size_t oldSize = std::exchange(mapped_, mapped);
        lock.unlock();
        if (old != nullptr)
            munmap(old, oldSize);
    }

private:
    static constexpr size_t kMostKept = size_t{64} << 20;
    std::mutex mutex_;
    uint8_t* map_ = nullptr;
    size_t mapped_ = 0;
};

// The pixel memory under a surface. Large surfaces get pages of their own,
// marked for huge pages where the system offers them; small ones come from the
// heap.
class PixelMemory {
public:
    explicit PixelMemory(size_t size) : size_(size) {
        if (size >= kOwnPagesFrom) {
            // Room to start on a huge-page boundary.
            mapped_ = size + kHugePage;
            map_ = KeptPages::Instance().Take(mapped_);
            if (map_ == nullptr) {
                void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) {
                    mapped_ = 0;
                    return;
                }
                map_ = static_cast<uint8_t*>(p);
            }
            const uintptr_t at = reinterpret_cast<uintptr_t>(map_);
            data_ = map_ + ((kHugePage - at % kHugePage) % kHugePage);
            (void)madvise(data_, size, MADV_HUGEPAGE); // advice only
        } else {
            heap_.reset(new (std::nothrow) uint8_t[size]);
            data_ = heap_.get();
        }
    }
    PixelMemory(PixelMemory&& other) noexcept
        : size_(other.size_), mapped_(std::exchange(other.mapped_, 0)),
          map_(std::exchange(other.map_, nullptr)), data_(std::exchange(other.data_, nullptr)),
          heap_(std::move(other.heap_)) {}
    PixelMemory& operator=(PixelMemory&&) = delete;
    PixelMemory(const PixelMemory&) = delete;
    ~PixelMemory() {
        if (map_ != nullptr)
            KeptPages::Instance().Give(map_, mapped_);
    }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kOwnPagesFrom = size_t{1} << 20, kHugePage = size_t{2} << 20;
    size_t size_;
    size_t mapped_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* data_ = nullptr;
    std::unique_ptr<uint8_t[]> heap_;
};

class CairoSurface final : public IRasterSurface {
public:
    CairoSurface(PixelMemory memory, cairo_surface_t* surface, cairo_t* cr)
        : memory_(std::move(memory)), surface_(surface), cr_(cr) {}
    ~CairoSurface() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;

    PixelView Pixels() override {
        cairo_surface_flush(surface_);
        PixelView view;
        view.data = cairo_image_surface_get_data(surface_);
        view.width = static_cast<uint32_t>(cairo_image_surface_get_width(surface_));
        view.height = static_cast<uint32_t>(cairo_image_surface_get_height(surface_));
        view.bytesPerRow = static_cast<uint32_t>(cairo_image_surface_get_stride(surface_));
        view.bytesPerPixel = 4;
        return view;
    }

    void DrawRect(const Matrix& m, float left, float top, float right, float bottom,
                  const Paint& paint) override {
        if (!Begin(m, paint, {left, top, right, bottom}))
            return;
        cairo_rectangle(cr_, left, top, right - left, bottom - top);
        Finish(paint);
    }

    void DrawRoundRect(const Matrix& m, float left, float top, float right, float bottom,
                       float radius, const Paint& paint) override {
        if (!Begin(m, paint, {left, top, right, bottom, radius}))
            return;
        RoundRectPath(cr_, left, top, right, bottom, radius);
        Finish(paint);
    }

    void DrawOval(const Matrix& m, float left, float top, float right, float bottom,
                  const Paint& paint) override {
        if (!Begin(m, paint, {left, top, right, bottom}))
            return;
        OvalPath(cr_, left, top, right, bottom);
        Finish(paint);
    }

    void DrawLine(const Matrix& m, float x0, float y0, float x1, float y1,
                  const Paint& paint) override {
        // A line has no inside: it is always stroked, whatever the style says.
        Paint stroke = paint;
        stroke.style = Paint::Style::Stroke;
        if (!Begin(m, stroke, {x0, y0, x1, y1}))
            return;
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        Finish(stroke);
    }

    void SetFont(const FontRequest& font) override {
        font_ = font;
        fontSet_ = true;
        scaled_.reset();
        fontFailed_ = false;
    }

    TextBounds MeasureText(std::string_view utf8) override {
        if (utf8.empty() || !EnsureFont())
            return {};
        const Glyphs glyphs(scaled_->font, 0, 0, utf8);
        if (glyphs.count() == 0)
            return {};
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(scaled_->font, glyphs.data(), glyphs.count(), &e);
        if (cairo_scaled_font_status(scaled_->font) != CAIRO_STATUS_SUCCESS)
            return {};
        return {static_cast<float>(e.x_bearing), static_cast<float>(e.y_bearing),
                static_cast<float>(e.x_bearing + e.width),
                static_cast<float>(e.y_bearing + e.height)};
    }

    float XHeight() override { return EnsureFont() ? scaled_->xHeight : 0; }

    void DrawText(const Matrix& m, float penX, float penY, std::string_view utf8,
                  bool reverse) override {
        if (utf8.empty() || !EnsureFont())
            return;
        Paint paint;
        paint.reverse = reverse;
        if (!Begin(m, paint, {penX, penY}))
            return;
        // Glyphs rather than cairo's text call: that one reads a C string and
        // would stop at the first NUL byte of the field data.
        const Glyphs glyphs(scaled_->font, penX, penY, utf8);
        if (glyphs.count() > 0) {
            cairo_set_scaled_font(cr_, scaled_->font);
            cairo_show_glyphs(cr_, glyphs.data(), glyphs.count());
        }
        End();
    }

    void FillRects(const Matrix& m, const float* ltrb, size_t count, const Paint& paint) override {
        if (count == 0 || !Begin(m, paint, {}))
            return;
        for (size_t i = 0; i < count; ++i, ltrb += 4)
            if (Finite({ltrb[0], ltrb[1], ltrb[2], ltrb[3]}))
                cairo_rectangle(cr_, ltrb[0], ltrb[1], ltrb[2] - ltrb[0], ltrb[3] - ltrb[1]);
        Paint fill = paint;
        fill.style = Paint::Style::Fill;
        Finish(fill);
    }

    void FillPolygon(const Matrix& m, const float* xy, size_t count, const Paint& paint) override {
        if (count < 3 || !Begin(m, paint, {}))
            return;
        for (size_t i = 0; i < count; ++i) {
            if (!Finite({xy[2 * i], xy[2 * i + 1]}))
                continue;
            if (i == 0)
                cairo_move_to(cr_, xy[0], xy[1]);
            else
                cairo_line_to(cr_, xy[2 * i], xy[2 * i + 1]);
        }
        cairo_close_path(cr_);
        Paint fill = paint;
        fill.style = Paint::Style::Fill;
        Finish(fill);
    }

    FontMetrics Metrics() override {
        if (!EnsureFont())
            return {};
        cairo_font_extents_t e;
        cairo_scaled_font_extents(scaled_->font, &e);
        return {static_cast<float>(e.ascent), static_cast<float>(e.descent)};
    }

    float Advance(std::string_view utf8) override {
        if (utf8.empty() || !EnsureFont())
            return 0;
        const Glyphs glyphs(scaled_->font, 0, 0, utf8);
        if (glyphs.count() == 0)
            return 0;
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(scaled_->font, glyphs.data(), glyphs.count(), &e);
        return static_cast<float>(glyphs.glyphs.front().x + e.x_advance);
    }

private:
    // Sets up one draw: the matrix, no anti-aliasing for shapes, and black or the
    // reverse blend. Every draw is wrapped in save/restore, so nothing carries
    // over to the next. False (and nothing to restore) when there is nothing to
    // draw.
    bool Begin(const Matrix& m, const Paint& paint, std::initializer_list<double> values) {
        cairo_matrix_t matrix;
        if (!ToCairo(m, matrix) || !Finite(values) || !std::isfinite(paint.strokeWidth))
            return false;
        if (paint.style == Paint::Style::Stroke && paint.strokeWidth <= 0)
            return false;
        // The caller may have written into Pixels() since the last draw.
        cairo_surface_mark_dirty(surface_);
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_set_matrix(cr_, &matrix);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        if (paint.reverse || paint.white) {
            // |dst - 1| = 1 - dst: a white source under DIFFERENCE inverts what
            // the shape covers, which is what a black source under the printer's
            // reverse rule does.
            cairo_set_operator(cr_, paint.reverse ? CAIRO_OPERATOR_DIFFERENCE : CAIRO_OPERATOR_OVER);
            cairo_set_source_rgb(cr_, 1, 1, 1);
        } else {
            cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
            cairo_set_source_rgb(cr_, 0, 0, 0);
        }
        return true;
    }

    void Finish(const Paint& paint) {
        if (paint.style == Paint::Style::Fill) {
            cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr_);
        } else {
            cairo_set_line_width(cr_, paint.strokeWidth);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
            cairo_set_miter_limit(cr_, 10);
            cairo_stroke(cr_);
        }
        End();
    }

    void End() {
        cairo_restore(cr_);
        if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
            // A fresh context on the same pixels: the error is forgotten, the
            // drawing so far kept.
            cairo_destroy(cr_);
            cr_ = cairo_create(surface_);
        }
    }

    // The scaled font for the current request, or the default 12 px font when
    // none was asked for. False when there is no font to draw with (no fonts
    // installed, or a size of zero): text is then empty. A failure is not retried
    // until the next SetFont.
    bool EnsureFont() {
        if (scaled_ != nullptr)
            return true;
        if (fontFailed_)
            return false;
        if (!fontSet_)
            font_ = FontRequest{};
        scaled_ = FontCache::Instance().Get(font_);
        fontFailed_ = scaled_ == nullptr;
        return !fontFailed_;
    }

    PixelMemory memory_; // first: the surface over it goes before it
    cairo_surface_t* surface_;
    cairo_t* cr_;

    FontRequest font_;
    bool fontSet_ = false;    // SetFont was called; else the default font
    bool fontFailed_ = false; // the current request gave no font
    std::shared_ptr<ScaledFont> scaled_;
};

} // namespace

std::unique_ptr<IRasterSurface> CreateRasterSurface(uint32_t width, uint32_t height) {
    // cairo would make an empty surface of size 0, and sizes are ints to it.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return nullptr;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width));
    if (stride <= 0 || static_cast<uint64_t>(stride) * height > INT_MAX)
        return nullptr;
    // A label's pixels are written once by the white fill before anything is
    // drawn: in pages of our own, that fill costs a handful of large page
    // faults rather than one fault per 4 KiB page.
    PixelMemory memory(static_cast<size_t>(stride) * height);
    if (!memory.data())
        return nullptr;
    std::memset(memory.data(), 0xFF, memory.size());
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(memory.data(), CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                            static_cast<int>(height), stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::make_unique<CairoSurface>(std::move(memory), surface, cr);
}

} // namespace TmZpl::raster
