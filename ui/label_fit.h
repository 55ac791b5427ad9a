// Labels that keep their whole text in whatever font the dialog gets.
//
// A dialog template is laid out for one font; under another face (a system
// without it substitutes a wider one) or another rendering, a static text or a
// check box whose text no longer fits is cut. LabelFitter goes over a dialog's
// left-aligned one-line labels once it exists: each keeps its place and grows
// to the right into free space, up to the next control beside it, the inner
// edge of the group box it sits in, or the dialog's edge; when that is still
// too narrow its text gets a narrower font of the same face that fits.
#pragma once

#include <windows.h>

#include <vector>

namespace orva::ui {

// The width a label's text needs in its own font, the check box's glyph and
// gap included for a check box. 0 for a window that is no such label.
int LabelTextWidth(HWND label);

class LabelFitter {
  public:
    LabelFitter() = default;
    ~LabelFitter();
    LabelFitter(const LabelFitter&) = delete;
    LabelFitter& operator=(const LabelFitter&) = delete;

    // Fits every label of the dialog. Keep the object as long as the dialog:
    // it owns the narrower fonts.
    void Fit(HWND dialog);

    // The four fields of an IP address control show three digits whole: the
    // fields' edits lose their inner margins, and get a narrower font of the
    // same face when "255" is still wider than a field.
    void FitAddressFields(HWND addressControl);

    // After a DPI change, when the dialog's controls (and the address fields)
    // have their fonts for the new DPI again: the narrower fonts made before
    // go, and the labels and the address fields are fitted again.
    void Refit(HWND dialog);

  private:
    HFONT NarrowerFont(HFONT font, int averageWidth);

    struct Narrow {
        HFONT from;
        int averageWidth;
        HFONT font;
    };
    std::vector<Narrow> fonts_;
    std::vector<HWND> addressControls_;
};

} // namespace orva::ui
