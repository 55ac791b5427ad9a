// The arithmetic of laying a dialog out at a DPI, and the dialog templates it
// starts from. Portable: no window is needed to read a template or to scale a
// number, so this is tested natively.
//
// A dialog template places its controls in dialog units: a quarter of the
// dialog font's average character width across, an eighth of its height down.
// The font is given in points, so at another DPI it is another font, with other
// base units; laying the template out again from its units with that font gives
// the dialog the system would have made at that DPI, with nothing left over from
// the previous one (no rounding drift, however often the DPI changes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orva::ui {

constexpr int kDefaultDpi = 96;

// value (pixels at fromDpi) at dpi, rounded to the nearest pixel, halves away
// from zero (as MulDiv rounds).
int ScaleForDpi(int value, int dpi, int fromDpi = kDefaultDpi);

// A font's LOGFONT height for a size in points at dpi (negative: the character
// height, as the dialog manager asks for the dialog font).
int FontHeightForPoints(int points, int dpi);

// The dialog base units of a font: average character width and height in
// pixels. lettersWidth is the width of the 52 letters "A".."Z" "a".."z" in the
// font, height its text metric height.
struct BaseUnits {
    int cx = 0;
    int cy = 0;
};
BaseUnits BaseUnitsOf(int lettersWidth, int height);

struct UnitRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const UnitRect&) const = default;
};

// A control's rectangle in dialog units (x, y, cx, cy) in pixels for the base
// units, as the dialog manager places it.
UnitRect DialogUnitsToPixels(int x, int y, int cx, int cy, BaseUnits units);

// What the layout needs of a dialog template (DIALOG or DIALOGEX resource).
struct DialogTemplate {
    struct Item {
        uint32_t id = 0; // -1 (all bits) for a control without an id
        uint32_t style = 0;
        int x = 0, y = 0, cx = 0, cy = 0; // dialog units
        int titleOrdinal = -1;            // a resource id in place of the text (an icon's), or -1
    };
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    bool hasFont = false;             // DS_SETFONT (or DS_SHELLFONT)
    int pointSize = 0;
    int weight = 0; // 0 in a plain DIALOG: normal
    bool italic = false;
    int charset = 0;
    std::u16string face;
    std::vector<Item> items; // in template order, which is the creation order
};

// Reads a template; none when the bytes end before the template does.
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const uint8_t> bytes);

} // namespace orva::ui
