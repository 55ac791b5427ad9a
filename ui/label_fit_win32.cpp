/*
 * Widens each one-line, left-aligned static or check box of a dialog to the right until its text
 * fits, and gives a condensed font to one that still does not fit; the fields of IP address
 * controls get the same condensing so that "255" fits. Fit walks the dialog's direct children.
 * KindOf picks the labels, Measure and Extra give the width a label needs, and FreeRightEdge gives
 * the width it may take. NarrowerFont creates the condensed fonts and caches them in fonts_, and
 * only Refit and the destructor delete them.
 */
#include "ui/label_fit.h"

#include <algorithm>
#include <string>

namespace orva::ui {

namespace {

// Space kept free beside a label, and inside a group box's frame.
constexpr int kGap = 2;
constexpr int kGroupMargin = 4;

enum class Kind { None, Text, CheckBox, GroupBox };

Kind KindOf(HWND window) {
    wchar_t cls[32] = L"";
    GetClassNameW(window, cls, 32);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // Centred or right-aligned text, icons, frames and the other static types are None, so they
    // are never resized.
    if (lstrcmpiW(cls, L"Static") == 0) {
        const LONG_PTR type = style & SS_TYPEMASK;
        return type == SS_LEFT || type == SS_LEFTNOWORDWRAP ? Kind::Text : Kind::None;
    }
    if (lstrcmpiW(cls, L"Button") == 0) {
        const LONG_PTR type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX)
            return Kind::GroupBox;
        // BS_CENTER holds both the BS_LEFT and BS_RIGHT bits, so these two tests let through only
        // left or default alignment; multiline, left-text and push-like buttons are skipped.
        if ((type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
             type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) &&
            (style & (BS_MULTILINE | BS_LEFTTEXT | BS_PUSHLIKE)) == 0 &&
            (style & BS_CENTER) != BS_CENTER && (style & BS_CENTER) != BS_RIGHT)
            return Kind::CheckBox;
    }
    return Kind::None;
}

std::wstring TextOf(HWND window) {
    // The buffer has one more character for the terminator GetWindowTextW writes, and the string
    // is then cut to the count it copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HFONT FontOf(HWND window) {
    return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
}

// The text's width and one line's height in the font, mnemonic marks left out.
SIZE Measure(HWND window, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    RECT rect{0, 0, 0, 0};
    // DT_CALCRECT sizes the text without drawing it. Without DT_NOPREFIX an ampersand is a
    // mnemonic mark and takes no width, which matches how the control draws it unless the static
    // has SS_NOPREFIX.
    UINT format = DT_CALCRECT | DT_SINGLELINE;
    if (KindOf(window) == Kind::Text && (GetWindowLongPtrW(window, GWL_STYLE) & SS_NOPREFIX))
        format |= DT_NOPREFIX;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

int Extra(HWND window) {
    // The box and the gap before the text, as the button draws them.
    return KindOf(window) == Kind::CheckBox
               ? GetSystemMetrics(SM_CXMENUCHECK) + 2 * GetSystemMetrics(SM_CXEDGE) + 2
               : 0;
}

RECT RectIn(HWND window, HWND dialog) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The right edge the label may grow to.
int FreeRightEdge(HWND label, const RECT& at, HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    int limit = client.right - kGap;
    for (HWND other = GetWindow(dialog, GW_CHILD); other != nullptr;
         other = GetWindow(other, GW_HWNDNEXT)) {
        if (other == label || (GetWindowLongPtrW(other, GWL_STYLE) & WS_VISIBLE) == 0)
            continue;
        const RECT r = RectIn(other, dialog);
        if (r.top >= at.bottom || r.bottom <= at.top)
            continue; // not beside it
        // A group box spanning the label's left edge bounds it by its inner right side; a control
        // starting right of the label bounds it by its left edge; one starting at or left of the
        // label is ignored. Example: a label at 10, a button at 150 and a box ending at 200 give a
        // limit of min(client - 2, 148, 196) = 148.
        if (KindOf(other) == Kind::GroupBox && r.left <= at.left && r.right > at.left)
            limit = std::min<int>(limit, r.right - kGroupMargin); // the box it sits in
        else if (r.left > at.left)
            limit = std::min<int>(limit, r.left - kGap);
    }
    return limit;
}

} // namespace

int LabelTextWidth(HWND label) {
    if (KindOf(label) != Kind::Text && KindOf(label) != Kind::CheckBox)
        return 0;
    return Measure(label, FontOf(label), TextOf(label)).cx + Extra(label);
}

LabelFitter::~LabelFitter() {
    for (const Narrow& narrow : fonts_)
        DeleteObject(narrow.font);
}

HFONT LabelFitter::NarrowerFont(HFONT font, int averageWidth) {
    // Keyed on the source font and the width, so labels sharing a font and a trial width share one
    // created font.
    for (const Narrow& narrow : fonts_)
        if (narrow.from == font && narrow.averageWidth == averageWidth)
            return narrow.font;
    LOGFONTW face{};
    if (GetObjectW(font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof(face),
                   &face) == 0)
        return nullptr;
    // Only the average character width changes; the face and the height stay those of the source
    // font.
    face.lfWidth = averageWidth;
    HFONT made = CreateFontIndirectW(&face);
    if (made != nullptr)
        fonts_.push_back({font, averageWidth, made});
    return made;
}

void LabelFitter::Fit(HWND dialog) {
    for (HWND label = GetWindow(dialog, GW_CHILD); label != nullptr;
         label = GetWindow(label, GW_HWNDNEXT)) {
        const Kind kind = KindOf(label);
        if (kind != Kind::Text && kind != Kind::CheckBox)
            continue;
        const std::wstring text = TextOf(label);
        if (text.empty())
            continue;
        const HFONT font = FontOf(label);
        const SIZE size = Measure(label, font, text);
        const RECT at = RectIn(label, dialog);
        const int width = static_cast<int>(at.right - at.left);
        // A text of more than one line wraps on purpose.
        if (kind == Kind::Text && at.bottom - at.top >= 2 * size.cy)
            continue;
        const int needed = size.cx + Extra(label);
        if (needed <= width)
            continue;
        // The label never gets narrower than it is now. Example: width 80, needed 120, free edge
        // 100 past the label's left. Room is 100 and given is 100, so the label grows to 100, and
        // since 120 > 100 it goes on to a condensed font.
        const int room = std::max<int>(width, FreeRightEdge(label, at, dialog) - at.left);
        const int given = std::min(needed, room);
        if (given > width)
            SetWindowPos(label, nullptr, 0, 0, given, at.bottom - at.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (needed <= given)
            continue;
        // Still too narrow: the same face, condensed until the text fits.
        HDC dc = GetDC(label);
        const HGDIOBJ old =
            SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        const int space = given - Extra(label);
        // The first guess scales the average width by the share of the text that fits: average 7,
        // space 90 and text 120 give 630/120 = 5. Each try that fails goes one narrower, and if
        // nothing fits down to 1 the label keeps its font.
        for (int average = metrics.tmAveCharWidth * space / std::max<int>(1, size.cx); average > 0;
             --average) {
            HFONT narrow = NarrowerFont(font, average);
            if (narrow == nullptr)
                break;
            if (Measure(label, narrow, text).cx <= space) {
                SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(narrow), TRUE);
                break;
            }
        }
    }
}

void LabelFitter::FitAddressFields(HWND addressControl) {
    // Each control is remembered once, so Refit can fit its fields again.
    if (std::find(addressControls_.begin(), addressControls_.end(), addressControl) ==
        addressControls_.end())
        addressControls_.push_back(addressControl);
    const std::wstring widest = L"255";
    for (HWND field = GetWindow(addressControl, GW_CHILD); field != nullptr;
         field = GetWindow(field, GW_HWNDNEXT)) {
        SendMessageW(field, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
        RECT client{};
        GetClientRect(field, &client);
        const int space = client.right - client.left;
        const HFONT font = FontOf(field);
        const SIZE size = Measure(field, font, widest);
        if (size.cx <= space || space <= 0)
            continue;
        HDC dc = GetDC(field);
        const HGDIOBJ old =
            SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(field, dc);
        // The same first guess and downward search as in Fit.
        for (int average = metrics.tmAveCharWidth * space / std::max<int>(1, size.cx); average > 0;
             --average) {
            HFONT narrow = NarrowerFont(font, average);
            if (narrow == nullptr)
                break;
            if (Measure(field, narrow, widest).cx <= space) {
                SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(narrow), TRUE);
                break;
            }
        }
    }
}

void LabelFitter::Refit(HWND dialog) {
    // No control holds a narrower font now.
    for (const Narrow& narrow : fonts_)
        DeleteObject(narrow.font);
    // Emptied so the cache hands out no deleted font, and NarrowerFont builds new fonts from the
    // controls' current fonts.
    fonts_.clear();
    Fit(dialog);
    for (HWND address : addressControls_)
        if (IsWindow(address))
            FitAddressFields(address);
}

} // namespace orva::ui
