/*
 * Runs dialogs from resource templates, modal or modeless, and lays each one out again from its
 * template when its window's DPI changes. DialogProc guards Dispatch against exceptions. Dispatch
 * binds the object to the window through DWLP_USER on WM_INITDIALOG and calls TakeLayout, which
 * records the creation DPI, font, base units, parsed template and the controls matched to it. On
 * WM_DPICHANGED, ChangeDpi collects this dialog and the marked dialogs inside it, calls LayOut on
 * each, moves the window, and then refits and refreshes them. Fonts and icons the object makes are
 * its own: they are freed on WM_NCDESTROY or by the destructor.
 */
#include "ui/dialog.h"

#include <commctrl.h>
#include <windowsx.h>

#include <exception>

#include "ui/controls.h"
#include "ui/window_dpi.h"

namespace orva::ui {

namespace {

// Marks the windows of our dialogs, for the top-level dialog that lays out the
// dialogs inside it when its DPI changes.
constexpr wchar_t kDialogProperty[] = L"orva.ui.DialogImpl";

// The dialog base units of a font, measured as the dialog manager measures them.
BaseUnits MeasureBaseUnits(HWND window, HFONT font) {
    // BaseUnitsOf averages the total width of these letters, so the count of 52 passed below must
    // equal their number.
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return {};
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    TEXTMETRICW metrics{};
    const bool measured =
        GetTextExtentPoint32W(dc, kLetters, 52, &size) && GetTextMetricsW(dc, &metrics);
    // The previous object is selected back before the DC is released, so the measuring font is not
    // left selected in it.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    // Either failure gives zero units, which UnitsAt treats as unmeasured and replaces with scaled
    // creation units.
    return measured ? BaseUnitsOf(size.cx, metrics.tmHeight) : BaseUnits{};
}

// A report list view's columns are as wide as their texts in pixels: they grow
// and shrink with the DPI as the texts do.
void ScaleListColumns(HWND control, int dpi, int fromDpi) {
    wchar_t name[32] = {};
    // Only list views have columns to scale. A class name too long for 32 characters is cut short
    // and then fails the comparison.
    if (GetClassNameW(control, name, 32) == 0 || lstrcmpiW(name, WC_LISTVIEWW) != 0)
        return;
    HWND header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
    const int columns =
        header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    for (int column = 0; column < columns; ++column) {
        const int width = static_cast<int>(SendMessageW(control, LVM_GETCOLUMNWIDTH, column, 0));
        // Each width is scaled from the previous DPI to the new one: 100 pixels at 96 becomes
        // (14400 + 48) / 96 = 150 at 144.
        SendMessageW(control, LVM_SETCOLUMNWIDTH, column,
                     MAKELPARAM(ScaleForDpi(width, dpi, fromDpi), 0));
    }
}

// True for a static control with the SS_ICON type, whose icon LayOut reloads at the size for the
// new DPI.
bool IsIconStatic(HWND control) {
    wchar_t name[32] = {};
    return GetClassNameW(control, name, 32) != 0 && lstrcmpiW(name, WC_STATICW) == 0 &&
           (GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

} // namespace

// Templates and icons are loaded from the process's executable module.
HINSTANCE ResourceInstance() {
    return GetModuleHandleW(nullptr);
}

DialogImpl::~DialogImpl() {
    // A modeless window that outlives its object must not call back into it.
    // It can only be destroyed by its own thread; another thread's window is
    // left to that thread's end.
    if (HWND hwnd = hwnd_.exchange(nullptr)) {
        // With DWLP_USER cleared, Dispatch returns FALSE for every later message, so the window
        // gets only default dialog handling.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId())
            return; // its font and icons stay with it
        // The property is removed first, so an enclosing dialog enumerating its children no longer
        // finds a pointer to this object.
        RemovePropW(hwnd, kDialogProperty);
        // WM_NCDESTROY now finds no object, so Dispatch's cleanup does not run; the resources are
        // freed below instead.
        DestroyWindow(hwnd);
    }
    for (HFONT font : {font_, retiredFont_})
        if (font != nullptr)
            DeleteObject(font);
    if (smallIcon_ != nullptr)
        DestroyIcon(smallIcon_);
    if (bigIcon_ != nullptr)
        DestroyIcon(bigIcon_);
    for (HICON icon : staticIcons_)
        DestroyIcon(icon);
}

// modal_ stays set while the dialog runs, so End chooses EndDialog, whose value DialogBoxParamW
// returns. this travels as the init parameter to WM_INITDIALOG.
INT_PTR DialogImpl::DoModal(HWND owner) {
    modal_ = true;
    const INT_PTR answer = DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), owner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return answer;
}

// Returns the modeless window, or null if creation fails. End destroys this window rather than
// ending a modal loop.
HWND DialogImpl::Create(HWND parent) {
    modal_ = false;
    return CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

void DialogImpl::End(INT_PTR result) {
    // The result is kept even when no window is bound, in which case nothing else happens.
    result_ = result;
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr)
        return;
    if (modal_)
        EndDialog(hwnd, result);
    else
        DestroyWindow(hwnd);
}

// Reports to the debugger and ends the process. Being noexcept, it lets nothing unwind through the
// system's frames.
void WindowProcedureFailed(const char* what) noexcept {
    OutputDebugStringA("TM7xx: exception in a window procedure: ");
    OutputDebugStringA(what != nullptr ? what : "(not a std::exception)");
    OutputDebugStringA("\n");
    std::terminate();
}

// An exception must not cross the dialog manager's frames, so every exception ends the process
// here instead.
INT_PTR CALLBACK DialogImpl::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return Dispatch(hwnd, message, wParam, lParam);
    } catch (const std::exception& error) {
        WindowProcedureFailed(error.what());
    } catch (...) {
        WindowProcedureFailed(nullptr);
    }
}

INT_PTR DialogImpl::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find DWLP_USER still zero and
    // get FALSE below.
    auto* self = reinterpret_cast<DialogImpl*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<DialogImpl*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        // TakeLayout runs before HandleMessage reaches OnInitDialog, so the window and controls it
        // records are exactly the ones the dialog manager made.
        self->TakeLayout();
    }
    if (self == nullptr)
        return FALSE;

    LRESULT result = 0;
    const bool handled = self->HandleMessage(message, wParam, lParam, result);
    // The handler has already seen the last message. Each freed handle is then set to null, so a
    // destructor that runs later does not free it again.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        RemovePropW(hwnd, kDialogProperty);
        self->hwnd_ = nullptr;
        // The controls that had the font, and the frame that had the icons, are gone.
        for (HFONT font : {self->font_, self->retiredFont_})
            if (font != nullptr)
                DeleteObject(font);
        self->retiredFont_ = nullptr;
        if (self->smallIcon_ != nullptr)
            DestroyIcon(self->smallIcon_);
        if (self->bigIcon_ != nullptr)
            DestroyIcon(self->bigIcon_);
        self->font_ = nullptr;
        self->smallIcon_ = self->bigIcon_ = nullptr;
        for (HICON icon : self->staticIcons_)
            DestroyIcon(icon);
        self->staticIcons_.clear();
    }
    // FALSE lets the dialog manager apply its default handling.
    if (!handled)
        return FALSE;
    switch (message) {
    // These few are answered by the return value itself, not DWLP_MSGRESULT.
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
        return static_cast<INT_PTR>(result);
    default:
        // Any other handled message returns its result through DWLP_MSGRESULT; for example, a
        // WM_NOTIFY answer set by OnNotify.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

bool DialogImpl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        // OnInitDialog's TRUE lets the system give focus to the control passed in wParam.
        result = OnInitDialog(reinterpret_cast<HWND>(wParam)) ? TRUE : FALSE;
        return true;
    case WM_COMMAND:
        return OnCommand(GET_WM_COMMAND_ID(wParam, lParam), GET_WM_COMMAND_CMD(wParam, lParam),
                         GET_WM_COMMAND_HWND(wParam, lParam));
    case WM_NOTIFY:
        return OnNotify(static_cast<int>(wParam), *reinterpret_cast<NMHDR*>(lParam), result);
    case WM_SIZE:
        // extra_ is what the user added beyond the template's client size. It is recorded only
        // while restored and outside a DPI change, because ChangeDpi rescales it itself. For
        // example, a 400 x 300 template client dragged to 460 x 320 gives 60, 20.
        if (resizing_ && wParam == SIZE_RESTORED && !changingDpi_)
            extra_ = {GET_X_LPARAM(lParam) - initialClient_.cx,
                      GET_Y_LPARAM(lParam) - initialClient_.cy};
        // Minimized sizes are skipped, so the controls are not squeezed into an empty client area.
        if (resizing_ && wParam != SIZE_MINIMIZED)
            ApplyResizeMap(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return true;
    case WM_GETMINMAXINFO: {
        auto& info = *reinterpret_cast<MINMAXINFO*>(lParam);
        // The minimum is the window at creation, or the template's frame at the current DPI after
        // LayOut, so the window cannot shrink below its template.
        if (resizing_)
            info.ptMinTrackSize = {minTrack_.cx, minTrack_.cy};
        OnGetMinMaxInfo(info);
        return true;
    }
    case WM_CLOSE:
        return OnClose();
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam), lParam);
    case WM_DESTROY:
        OnDestroy();
        return true;
    case WM_GETDPISCALEDSIZE:
        // The system asks before WM_DPICHANGED: our size at the new DPI is the
        // template's at it (which is not the current one scaled: fonts do not
        // scale exactly), plus what the user added, scaled.
        result = ScaledWindowSize(LOWORD(wParam), *reinterpret_cast<SIZE*>(lParam)) ? TRUE : FALSE;
        return true;
    case WM_DPICHANGED:
        // LOWORD(wParam) is the new horizontal DPI; lParam is the system's suggested window
        // rectangle.
        ChangeDpi(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        result = 0;
        return true;
    default:
        return false;
    }
}

// Needs the bound window. The current client and window sizes become the baseline and the minimum,
// with copies kept for LayOut to restore at the creation DPI. Each control found stores its
// rectangle twice: rect, which LayOut replaces, and created, which stays. Ids with no control are
// skipped.
void DialogImpl::InitResizing(std::span<const ResizeEntry> map, ClipChildren clip) {
    HWND hwnd = hwnd_.load();
    RECT client{}, window{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &window);
    initialClient_ = {client.right - client.left, client.bottom - client.top};
    minTrack_ = {window.right - window.left, window.bottom - window.top};
    createdClient_ = initialClient_;
    createdMinTrack_ = minTrack_;
    if (clip == ClipChildren::Force)
        SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | WS_CLIPCHILDREN);

    resizeMap_.clear();
    for (const ResizeEntry& entry : map) {
        HWND control = GetDlgItem(hwnd, entry.id);
        if (control == nullptr)
            continue;
        RECT rect{};
        GetWindowRect(control, &rect);
        // Two points convert the screen rectangle into the dialog's client coordinates.
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rect), 2);
        resizeMap_.push_back({entry, rect, rect});
    }
    resizing_ = true;
}

// Offsets are taken from the baseline client: 400 x 300 resized to 460 x 320 gives dx 60 and dy
// 20, so MoveX shifts a control 60 right and SizeY adds 20 to its bottom. All moves go in one
// deferred batch.
void DialogImpl::ApplyResizeMap(int width, int height) {
    if (resizeMap_.empty())
        return;
    const int dx = width - initialClient_.cx;
    const int dy = height - initialClient_.cy;
    HWND hwnd = hwnd_.load();
    HDWP batch = BeginDeferWindowPos(static_cast<int>(resizeMap_.size()));
    for (const Placed& placed : resizeMap_) {
        RECT rect = placed.rect;
        const unsigned flags = placed.entry.flags;
        if (flags & MoveX)
            OffsetRect(&rect, dx, 0);
        if (flags & MoveY)
            OffsetRect(&rect, 0, dy);
        if (flags & SizeX)
            rect.right += dx;
        if (flags & SizeY)
            rect.bottom += dy;
        // A page may be given less room than its template asks for.
        rect.right = rect.right < rect.left ? rect.left : rect.right;
        rect.bottom = rect.bottom < rect.top ? rect.top : rect.bottom;
        // A control destroyed since InitResizing makes this lookup null.
        HWND control = GetDlgItem(hwnd, placed.entry.id);
        if (batch != nullptr)
            batch =
                DeferWindowPos(batch, control, nullptr, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (batch != nullptr)
        EndDeferWindowPos(batch);
}

// The layout at a DPI.

HFONT DialogImpl::DialogFont() const {
    // font_ is null at the creation DPI, where the dialog uses the font the dialog manager made.
    return font_ != nullptr ? font_ : createdFont_;
}

void DialogImpl::TakeLayout() {
    HWND hwnd = hwnd_.load();
    SetPropW(hwnd, kDialogProperty, this);
    TakeOverDialogDpiScaling(hwnd);
    // dpi_ starts equal to createdDpi_, so LayOut does nothing until the DPI actually changes.
    dpi_ = createdDpi_ = WindowDpi(hwnd);
    createdFont_ = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    // The dialog manager's own base units, so that the layout at the DPI the
    // dialog was made for is exactly the one it made.
    RECT units{0, 0, 4, 8};
    MapDialogRect(hwnd, &units);
    // Four units across and eight down map to exactly one base unit each. For example, a result of
    // 7 by 16 pixels gives units 7, 16.
    createdUnits_ = {units.right, units.bottom};

    templateControls_.clear();
    template_.reset();
    HRSRC found = FindResourceW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), RT_DIALOG);
    HGLOBAL loaded = found != nullptr ? LoadResource(ResourceInstance(), found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    // Without a template resource, template_ stays empty and LayOut and ScaledWindowSize do
    // nothing.
    if (bytes == nullptr)
        return;
    template_ = ParseDialogTemplate(
        {static_cast<const uint8_t*>(bytes), SizeofResource(ResourceInstance(), found)});
    if (!template_)
        return;
    // The dialog manager made the controls in template order, each after the
    // one before it; nothing else has been made yet.
    size_t next = 0;
    // Children are paired with template items in order by id. A child whose id is not the next
    // item's is skipped, and the walk stops once every item is paired.
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr && next < template_->items.size();
         child = GetWindow(child, GW_HWNDNEXT)) {
        const DialogTemplate::Item& item = template_->items[next];
        // A control without an id has GetDlgCtrlID -1, which cast to unsigned matches the all-bits
        // id the parser gives it.
        if (static_cast<uint32_t>(GetDlgCtrlID(child)) != item.id)
            continue; // not one of the template's
        templateControls_.emplace_back(child, item);
        ++next;
    }
    composites_.clear();
    for (const auto& [control, item] : templateControls_) {
        wchar_t name[32] = {};
        // Only IP address controls are composites. Their child fields are recorded relative to the
        // control, each with its own font.
        if (GetClassNameW(control, name, 32) == 0 || lstrcmpiW(name, WC_IPADDRESSW) != 0)
            continue;
        RECT client{};
        GetClientRect(control, &client);
        // The control's client size at creation is the base that LayOut scales the parts from.
        Composite composite{control, {client.right, client.bottom}, {}};
        for (HWND part = GetWindow(control, GW_CHILD); part != nullptr;
             part = GetWindow(part, GW_HWNDNEXT)) {
            RECT rect{};
            GetWindowRect(part, &rect);
            MapWindowPoints(nullptr, control, reinterpret_cast<POINT*>(&rect), 2);
            composite.parts.push_back(
                {part, rect, reinterpret_cast<HFONT>(SendMessageW(part, WM_GETFONT, 0, 0))});
        }
        composites_.push_back(std::move(composite));
    }
}

// At the creation DPI this returns the dialog manager's own units and makes no font. Otherwise it
// makes the template font at dpi and measures it, and the caller owns made. With no font, or a
// failed measurement, the creation units are scaled: 7 x 16 at 96 becomes 11 x 24 at 144.
BaseUnits DialogImpl::UnitsAt(int dpi, HFONT& made) const {
    made = nullptr;
    if (dpi == createdDpi_ || !template_)
        return createdUnits_;
    if (template_->hasFont) {
        LOGFONTW face{};
        face.lfHeight = FontHeightForPoints(template_->pointSize, dpi);
        face.lfWeight = template_->weight;
        face.lfItalic = template_->italic ? TRUE : FALSE;
        face.lfCharSet = static_cast<BYTE>(template_->charset);
        // At most 31 characters are copied into the zeroed name, so its terminator stays. wchar_t
        // is 16 bits on Windows.
        template_->face.copy(reinterpret_cast<char16_t*>(face.lfFaceName), LF_FACESIZE - 1);
        made = CreateFontIndirectW(&face);
    }
    BaseUnits units = made != nullptr ? MeasureBaseUnits(hwnd_.load(), made) : BaseUnits{};
    if (units.cx <= 0 || units.cy <= 0)
        units = {ScaleForDpi(createdUnits_.cx, dpi, createdDpi_),
                 ScaleForDpi(createdUnits_.cy, dpi, createdDpi_)};
    return units;
}

// A template control is relaid only while it is still a direct child. It gets the new font, scaled
// columns, and its template place in the new units.
void DialogImpl::LayOut(int dpi) {
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr || !template_ || dpi <= 0 || dpi == dpi_)
        return;
    HFONT made = nullptr;
    const BaseUnits units = UnitsAt(dpi, made);
    // At the creation DPI made is null, so the dialog manager's font goes back.
    const HFONT font = made != nullptr ? made : createdFont_;
    std::vector<HICON> icons;

    for (const auto& [control, item] : templateControls_) {
        if (!IsWindow(control) || GetParent(control) != hwnd)
            continue;
        if (font != nullptr)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        ScaleListColumns(control, dpi, dpi_);
        // For example, x = 10 units with units.cx = 7 gives (70 + 2) / 4 = 18 pixels.
        const UnitRect rect = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
        SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (IsIconStatic(control) && item.titleOrdinal >= 0) {
            // The icon at its size for the DPI (the control takes its size).
            if (HICON icon = LoadIconAt(item.titleOrdinal, SystemMetricForDpi(SM_CXICON, dpi),
                                        SystemMetricForDpi(SM_CYICON, dpi))) {
                SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
                icons.push_back(icon);
            }
        }
    }
    // The icons shown before are no longer shown.
    for (HICON icon : staticIcons_)
        DestroyIcon(icon);
    // The old icons are destroyed only after the controls have taken the new ones through
    // STM_SETICON.
    staticIcons_ = std::move(icons);
    for (const Composite& composite : composites_) {
        RECT client{};
        if (!IsWindow(composite.control) || !GetClientRect(composite.control, &client) ||
            composite.client.cx <= 0 || composite.client.cy <= 0)
            continue;
        for (const Part& part : composite.parts) {
            const RECT& r = part.rect;
            // Parts are scaled by how much the control's client area grew: a left of 30 in a
            // control 120 wide, now 180 wide, becomes (5400 + 60) / 120 = 45.
            const int left = ScaleForDpi(r.left, client.right, composite.client.cx);
            const int top = ScaleForDpi(r.top, client.bottom, composite.client.cy);
            SetWindowPos(part.window, nullptr, left, top,
                         ScaleForDpi(r.right, client.right, composite.client.cx) - left,
                         ScaleForDpi(r.bottom, client.bottom, composite.client.cy) - top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            // Back at the creation DPI, each part gets its own original font again.
            const HFONT partFont = dpi == createdDpi_ ? part.font : font;
            if (partFont != nullptr)
                SendMessageW(part.window, WM_SETFONT, reinterpret_cast<WPARAM>(partFont), FALSE);
        }
    }
    // The controls have let go of our previous font; what the dialog measures
    // with may still hold it until OnDpiChanged.
    if (retiredFont_ != nullptr)
        DeleteObject(retiredFont_);
    // The previous font is kept as retired rather than deleted, and ChangeDpi deletes it after
    // OnDpiChanged. At the creation DPI, font_ becomes null.
    retiredFont_ = font_;
    font_ = made;

    if (resizing_) {
        // The resize map again, as if taken from the dialog made at this DPI.
        const UnitRect client = DialogUnitsToPixels(0, 0, template_->cx, template_->cy, units);
        // The baseline client becomes the template's client in the new units, so ApplyResizeMap
        // measures offsets from the dialog as made at this DPI.
        initialClient_ = {client.right, client.bottom};
        for (Placed& placed : resizeMap_) {
            HWND control = GetDlgItem(hwnd, placed.entry.id);
            // A control not in the template keeps its creation rectangle, scaled. A template
            // control's rectangle is then replaced by its exact template place.
            placed.rect = {ScaleForDpi(placed.created.left, dpi, createdDpi_),
                           ScaleForDpi(placed.created.top, dpi, createdDpi_),
                           ScaleForDpi(placed.created.right, dpi, createdDpi_),
                           ScaleForDpi(placed.created.bottom, dpi, createdDpi_)};
            for (const auto& [templateControl, item] : templateControls_)
                if (templateControl == control) {
                    const UnitRect rect =
                        DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
                    placed.rect = {rect.left, rect.top, rect.right, rect.bottom};
                }
        }
        const RECT frame =
            WindowRectForClient({0, 0, initialClient_.cx, initialClient_.cy},
                                static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
        minTrack_ = {frame.right - frame.left, frame.bottom - frame.top};
        // Back at the creation DPI, the recorded sizes return exactly, with no rounding left from
        // the DPIs in between.
        if (dpi == createdDpi_) {
            initialClient_ = createdClient_;
            minTrack_ = createdMinTrack_;
        }
    }
    // dpi_ is set last, because the column scaling above needs the previous DPI; LoadWindowIcons
    // and ScaledWindowSize read the new one.
    dpi_ = dpi;
}

// Applies the resize map and OnSize at the client size the window has now; a minimized window is
// left alone.
void DialogImpl::FitToClient() {
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr || IsIconic(hwnd))
        return;
    RECT client{};
    GetClientRect(hwnd, &client);
    if (resizing_)
        ApplyResizeMap(client.right, client.bottom);
    OnSize(SIZE_RESTORED, client.right, client.bottom);
}

void DialogImpl::ChangeDpi(int dpi, const RECT* suggested) {
    HWND hwnd = hwnd_.load();
    // This dialog, and ours inside it (pages, and pages of pages), parents first.
    std::vector<DialogImpl*> dialogs{this};
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM list) -> BOOL {
            if (auto* dialog = static_cast<DialogImpl*>(GetPropW(child, kDialogProperty)))
                reinterpret_cast<std::vector<DialogImpl*>*>(list)->push_back(dialog);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialogs));
    // changingDpi_ keeps the WM_SIZE sent by the SetWindowPos below from overwriting extra_.
    changingDpi_ = true;
    // The previous DPI is read before LayOut replaces it. It scales extra_: 60 at 96 becomes 90 at
    // 144.
    const int from = dpi_;
    for (DialogImpl* dialog : dialogs)
        dialog->LayOut(dpi);
    extra_ = {ScaleForDpi(extra_.cx, dpi, from), ScaleForDpi(extra_.cy, dpi, from)};
    // The suggested rectangle is the size this dialog gave through WM_GETDPISCALEDSIZE.
    if (suggested != nullptr)
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    for (DialogImpl* dialog : dialogs)
        dialog->FitToClient();
    // Icons and OnDpiChanged come after layout. Retired fonts are deleted only once OnDpiChanged
    // has stopped measuring with them.
    for (DialogImpl* dialog : dialogs) {
        dialog->LoadWindowIcons();
        dialog->OnDpiChanged(dpi);
        if (dialog->retiredFont_ != nullptr)
            DeleteObject(dialog->retiredFont_);
        dialog->retiredFont_ = nullptr;
    }
    // What the dialogs made again may take other room (a tab's row grows with
    // its images and font).
    for (DialogImpl* dialog : dialogs)
        dialog->FitToClient();
    changingDpi_ = false;
    // Erases and repaints the frame and every child, so no pixels from the old DPI remain.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Returns false unless the dialog resizes and has a template. Otherwise the size is the template's
// client in the units at dpi, plus extra_ scaled from the current DPI, turned into a window size
// at dpi. The font made for measuring is deleted at once.
bool DialogImpl::ScaledWindowSize(int dpi, SIZE& size) const {
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr || !resizing_ || !template_ || dpi <= 0)
        return false;
    const SIZE extra{ScaleForDpi(extra_.cx, dpi, dpi_), ScaleForDpi(extra_.cy, dpi, dpi_)};
    if (dpi == createdDpi_) {
        // Exactly the window the dialog manager made, and what was added.
        size = {createdMinTrack_.cx + extra.cx, createdMinTrack_.cy + extra.cy};
        return true;
    }
    HFONT made = nullptr;
    const BaseUnits units = UnitsAt(dpi, made);
    if (made != nullptr)
        DeleteObject(made);
    const UnitRect client = DialogUnitsToPixels(0, 0, template_->cx, template_->cy, units);
    const RECT frame =
        WindowRectForClient({0, 0, client.right + extra.cx, client.bottom + extra.cy},
                            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    size = {frame.right - frame.left, frame.bottom - frame.top};
    return true;
}

void DialogImpl::SetWindowIcons(int iconId) {
    iconId_ = iconId;
    LoadWindowIcons();
}

// Loads both icons at the sizes for dpi_. The old icons are destroyed only after the window has
// been given the new ones. An iconId_ of 0 means the window has no icons to load.
void DialogImpl::LoadWindowIcons() {
    HWND hwnd = hwnd_.load();
    if (iconId_ == 0 || hwnd == nullptr)
        return;
    HICON small = LoadIconAt(iconId_, SystemMetricForDpi(SM_CXSMICON, dpi_),
                             SystemMetricForDpi(SM_CYSMICON, dpi_));
    HICON big = LoadIconAt(iconId_, SystemMetricForDpi(SM_CXICON, dpi_),
                           SystemMetricForDpi(SM_CYICON, dpi_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (smallIcon_ != nullptr)
        DestroyIcon(smallIcon_);
    if (bigIcon_ != nullptr)
        DestroyIcon(bigIcon_);
    smallIcon_ = small;
    bigIcon_ = big;
}

} // namespace orva::ui
