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

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <string>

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

// The face fontconfig picks for the family, in its regular upright normal-width
// style; a family the system lacks gets fontconfig's substitute. The family goes
// into the pattern as a plain string: FcNameParse would read '-' and ':' in a
// family name as a size and properties.
cairo_font_face_t* MatchFace(const std::string& family, bool embolden) {
    FcPattern* want = FcPatternCreate();
    if (want == nullptr)
        return nullptr;
    if (!family.empty())
        FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(want, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(want, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddInteger(want, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    if (match == nullptr)
        return nullptr;

    // Only the font file, the face in it and the synthetic bold go to cairo. The
    // match also carries the desktop's rendering choices (sub-pixel order,
    // hinting, anti-aliasing), which cairo would let override ours; a label must
    // look the same on every machine. The bold goes in here rather than through
    // cairo_ft_font_face_set_synthesize: cairo hands out one shared face object
    // per file and options, so setting it on the face would embolden every
    // surface's text in that font, and the scaled fonts cached before it not at
    // all.
    FcPattern* face = FcPatternCreate();
    FcChar8* file = nullptr;
    int index = 0;
    cairo_font_face_t* cairoFace = nullptr;
    if (face != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternAddString(face, FC_FILE, file);
        FcPatternAddInteger(face, FC_INDEX, index);
        FcPatternAddBool(face, FC_EMBOLDEN, embolden ? FcTrue : FcFalse);
        cairoFace = cairo_ft_font_face_create_for_pattern(face);
    }
    if (face != nullptr)
        FcPatternDestroy(face);
    FcPatternDestroy(match);
    if (cairoFace != nullptr && cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cairoFace);
        return nullptr;
    }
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

class CairoSurface final : public IRasterSurface {
public:
    CairoSurface(cairo_surface_t* surface, cairo_t* cr) : surface_(surface), cr_(cr) {}
    ~CairoSurface() override {
        ReleaseFont();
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
        ReleaseFont();
        font_ = font;
        fontSet_ = true;
    }

    TextBounds MeasureText(std::string_view utf8) override {
        if (utf8.empty() || !EnsureFont())
            return {};
        cairo_text_extents_t e;
        cairo_scaled_font_text_extents(scaled_, ValidUtf8(utf8).c_str(), &e);
        if (cairo_scaled_font_status(scaled_) != CAIRO_STATUS_SUCCESS)
            return {};
        return {static_cast<float>(e.x_bearing), static_cast<float>(e.y_bearing),
                static_cast<float>(e.x_bearing + e.width),
                static_cast<float>(e.y_bearing + e.height)};
    }

    float XHeight() override {
        if (!EnsureFont())
            return 0;
        if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled_)) {
            const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
            const double height =
                os2 != nullptr && os2->version >= 2 && os2->sxHeight > 0 && face->units_per_EM > 0
                    ? double(os2->sxHeight) * font_.sizePx / face->units_per_EM
                    : 0;
            cairo_ft_scaled_font_unlock_face(scaled_);
            if (height > 0)
                return static_cast<float>(height);
        }
        // Fonts without the OS/2 figure (old TrueType, Type 1, bitmap fonts): the
        // ink of an "x" stands in for it.
        cairo_text_extents_t e;
        cairo_scaled_font_text_extents(scaled_, "x", &e);
        return static_cast<float>(std::max(0.0, -e.y_bearing));
    }

    void DrawText(const Matrix& m, float penX, float penY, std::string_view utf8,
                  bool reverse) override {
        if (utf8.empty() || !EnsureFont())
            return;
        Paint paint;
        paint.reverse = reverse;
        if (!Begin(m, paint, {penX, penY}))
            return;
        cairo_set_font_face(cr_, face_);
        cairo_set_font_matrix(cr_, &fontMatrix_);
        cairo_set_font_options(cr_, options_);
        cairo_move_to(cr_, penX, penY);
        cairo_show_text(cr_, ValidUtf8(utf8).c_str());
        End();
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
        if (paint.reverse) {
            // |dst - 1| = 1 - dst: a white source under DIFFERENCE inverts what
            // the shape covers, which is what a black source under the printer's
            // reverse rule does.
            cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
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
        if (!MakeFont()) {
            ReleaseFont();
            fontFailed_ = true;
            return false;
        }
        return true;
    }

    bool MakeFont() {
        if (!fontSet_)
            font_ = FontRequest{};
        const double width = double(font_.sizePx) * font_.scaleX, height = font_.sizePx;
        if (!Finite({width, height}) || width <= 0 || height <= 0)
            return false;
        face_ = MatchFace(font_.family, font_.embolden);
        if (face_ == nullptr)
            return false;
        cairo_matrix_init_scale(&fontMatrix_, width, height);
        options_ = cairo_font_options_create();
        cairo_font_options_set_antialias(options_, font_.antialias ? CAIRO_ANTIALIAS_GRAY
                                                                   : CAIRO_ANTIALIAS_NONE);
        // Unhinted metrics: a measurement must not depend on how the outlines
        // snap to the pixel grid at this size.
        cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        scaled_ = cairo_scaled_font_create(face_, &fontMatrix_, &identity, options_);
        return cairo_scaled_font_status(scaled_) == CAIRO_STATUS_SUCCESS;
    }

    void ReleaseFont() {
        if (scaled_ != nullptr)
            cairo_scaled_font_destroy(scaled_);
        if (options_ != nullptr)
            cairo_font_options_destroy(options_);
        if (face_ != nullptr)
            cairo_font_face_destroy(face_);
        scaled_ = nullptr;
        options_ = nullptr;
        face_ = nullptr;
        fontFailed_ = false;
    }

    cairo_surface_t* surface_;
    cairo_t* cr_;

    FontRequest font_;
    bool fontSet_ = false;    // SetFont was called; else the default font
    bool fontFailed_ = false; // the current request gave no font
    cairo_font_face_t* face_ = nullptr;
    cairo_font_options_t* options_ = nullptr;
    cairo_matrix_t fontMatrix_{};
    cairo_scaled_font_t* scaled_ = nullptr;
};

} // namespace

std::unique_ptr<IRasterSurface> CreateRasterSurface(uint32_t width, uint32_t height) {
    // cairo would make an empty surface of size 0, and sizes are ints to it.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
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
    // SOURCE replaces the pixels: the new memory holds no colour to blend with.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    return std::make_unique<CairoSurface>(surface, cr);
}

} // namespace TmZpl::raster
