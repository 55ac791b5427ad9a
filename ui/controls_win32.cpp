/*
 * Carries out the control helpers by filling common-controls structures and sending messages to
 * the stored window handle, so most methods are one SendMessageW and keep nothing but that handle.
 * ImageList is the exception: it remembers the unscaled sizes and the ids of the icons it added,
 * so SetDpi can rebuild the list, and it keeps the previous list alive one change longer for
 * controls that still show it. Text readers either size their buffer from a length query or grow
 * it until the text fits. PopupPlaceFor is plain geometry, and SplitButton::ShowMenu feeds it an
 * estimated menu size.
 */
#include "ui/controls.h"

#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "ui/dialog.h"

namespace orva::ui {

// Loads at exactly cx by cy, so the image list gets icons of its own size; the result is null on
// failure, and callers check for that.
HICON LoadIconAt(int id, int cx, int cy) {
    return static_cast<HICON>(
        LoadImageW(ResourceInstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

// Destroy comes first, so a second Create frees both earlier lists and forgets the recorded icons.
// The unscaled sizes and growth values are kept because SetDpi scales from them, not from the
// current sizes.
bool ImageList::Create(int cx, int cy, int initial, int grow, int dpi) {
    Destroy();
    baseCx_ = cx;
    baseCy_ = cy;
    initial_ = initial;
    grow_ = grow;
    cx_ = ScaleForDpi(cx, dpi);
    cy_ = ScaleForDpi(cy, dpi);
    list_ = ImageList_Create(cx_, cy_, ILC_COLOR32, initial, grow);
    return list_ != nullptr;
}

// ImageList_AddIcon copies the image into the list, so the loaded icon is destroyed right away.
// The id is recorded only on success, so SetDpi replays just the icons that are in the list.
int ImageList::AddIcon(int id) {
    if (list_ == nullptr)
        return -1;
    HICON icon = LoadIconAt(id, cx_, cy_);
    if (icon == nullptr)
        return -1;
    const int index = ImageList_AddIcon(list_, icon);
    DestroyIcon(icon);
    if (index >= 0)
        icons_.push_back(id);
    return index;
}

// The new list is made before anything changes, so a failure leaves the current list, sizes and
// icons as they were.
bool ImageList::SetDpi(int dpi) {
    if (list_ == nullptr)
        return false;
    HIMAGELIST made = ImageList_Create(ScaleForDpi(baseCx_, dpi), ScaleForDpi(baseCy_, dpi),
                                       ILC_COLOR32, initial_, grow_);
    if (made == nullptr)
        return false;
    // Only one list is retired at a time: the one retired by the change before is freed here, and
    // the current one takes its place, because controls may still be using its handle until they
    // are given the new one.
    if (retired_ != nullptr)
        ImageList_Destroy(retired_);
    retired_ = list_;
    list_ = made;
    cx_ = ScaleForDpi(baseCx_, dpi);
    cy_ = ScaleForDpi(baseCy_, dpi);
    // The icons are reloaded in the order they were added, so when all of them load, each index
    // that AddIcon returned still names the same icon.
    for (int id : icons_) {
        HICON icon = LoadIconAt(id, cx_, cy_);
        if (icon != nullptr) {
            ImageList_AddIcon(list_, icon);
            DestroyIcon(icon);
        }
    }
    return true;
}

// Afterwards Count is 0, and AddIcon and SetDpi fail until Create is called again.
void ImageList::Destroy() {
    if (list_ != nullptr)
        ImageList_Destroy(list_);
    if (retired_ != nullptr)
        ImageList_Destroy(retired_);
    list_ = nullptr;
    retired_ = nullptr;
    icons_.clear();
}

// A length of zero returns empty without a second call. The buffer has one more place for the
// terminator, and the string is cut to the count actually copied, since the reported length can be
// larger than the text that is copied.
std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

// List view.

void ListView::SetNormalImageList(HIMAGELIST list) const {
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}

HIMAGELIST ListView::ImageList(int which) const {
    return reinterpret_cast<HIMAGELIST>(SendMessageW(hwnd_, LVM_GETIMAGELIST, which, 0));
}

bool ListView::SetView(DWORD view) const {
    // LVM_SETVIEW answers 1 on success and -1 on failure, so only 1 counts.
    return SendMessageW(hwnd_, LVM_SETVIEW, view, 0) == 1;
}

DWORD ListView::View() const {
    return static_cast<DWORD>(SendMessageW(hwnd_, LVM_GETVIEW, 0, 0));
}

// The mask names both parts, so sizeTile and cLines are both applied; LVTVIF_FIXEDSIZE makes the
// control use the given width and height as they are.
bool ListView::SetTileViewInfo(SIZE tile, int lines) const {
    LVTILEVIEWINFO info{};
    info.cbSize = sizeof(info);
    info.dwMask = LVTVIM_TILESIZE | LVTVIM_COLUMNS;
    info.dwFlags = LVTVIF_FIXEDSIZE;
    info.sizeTile = tile;
    info.cLines = lines;
    return SendMessageW(hwnd_, LVM_SETTILEVIEWINFO, 0, reinterpret_cast<LPARAM>(&info)) != FALSE;
}

bool ListView::SetTileColumns(int item, std::span<const UINT> columns) const {
    std::vector<UINT> copy(columns.begin(), columns.end()); // the message takes a non-const array
    LVTILEINFO info{};
    info.cbSize = sizeof(info);
    info.iItem = item;
    info.cColumns = static_cast<UINT>(copy.size());
    // An empty span sends a count of zero with a null pointer.
    info.puColumns = copy.empty() ? nullptr : copy.data();
    return SendMessageW(hwnd_, LVM_SETTILEINFO, 0, reinterpret_cast<LPARAM>(&info)) != FALSE;
}

// The array has room for at most 20 columns: cColumns tells the control that capacity on the way
// in and holds the count on the way out; the min keeps the copy inside the array. A failed query
// gives an empty vector.
std::vector<UINT> ListView::TileColumns(int item) const {
    UINT columns[20] = {};
    LVTILEINFO info{};
    info.cbSize = sizeof(info);
    info.iItem = item;
    info.cColumns = 20;
    info.puColumns = columns;
    if (!SendMessageW(hwnd_, LVM_GETTILEINFO, 0, reinterpret_cast<LPARAM>(&info)))
        return {};
    return std::vector<UINT>(columns, columns + std::min<UINT>(info.cColumns, 20));
}

void ListView::SetExtendedStyle(DWORD styles) const {
    // wParam is the mask and lParam the values; passing the same bits for both turns those styles
    // on and leaves all other extended styles alone.
    SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, styles, styles);
}

void ListView::SetSmallImageList(HIMAGELIST list) const {
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
}

void ListView::SetExplorerTheme() const {
    SetWindowTheme(hwnd_, L"Explorer", nullptr);
}

// iSubItem is the index, so column n shows subitem n.
int ListView::InsertColumn(int index, const wchar_t* title, int width) const {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(title);
    column.iSubItem = index;
    return static_cast<int>(
        SendMessageW(hwnd_, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)));
}

int ListView::InsertItem(int index, const wchar_t* text, int image) const {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text);
    item.iImage = image;
    return static_cast<int>(
        SendMessageW(hwnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int ListView::InsertItem(int index, const wchar_t* text, int image, LPARAM tag) const {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text);
    item.iImage = image;
    item.lParam = tag;
    return static_cast<int>(
        SendMessageW(hwnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool ListView::SetItemImage(int itemIndex, int image) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = itemIndex;
    item.iImage = image;
    return SendMessageW(hwnd_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != FALSE;
}

// A failed query gives 0, which looks the same as an item whose tag is 0.
LPARAM ListView::ItemTag(int itemIndex) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = itemIndex;
    if (!SendMessageW(hwnd_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return 0;
    return item.lParam;
}

bool ListView::SetItemTag(int itemIndex, LPARAM tag) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = itemIndex;
    item.lParam = tag;
    return SendMessageW(hwnd_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != FALSE;
}

// A start of -1 searches from the first item.
int ListView::FindItemByTag(LPARAM tag) const {
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = tag;
    return static_cast<int>(SendMessageW(hwnd_, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(&find)));
}

// Only the bits in mask change: SetCut(item, false) passes state 0 with mask LVIS_CUT, which
// clears the cut bit and keeps selection and focus.
bool ListView::SetItemState(int itemIndex, UINT state, UINT mask) const {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    return SendMessageW(hwnd_, LVM_SETITEMSTATE, itemIndex, reinterpret_cast<LPARAM>(&item)) !=
           FALSE;
}

UINT ListView::ItemState(int itemIndex, UINT mask) const {
    return static_cast<UINT>(SendMessageW(hwnd_, LVM_GETITEMSTATE, itemIndex, mask));
}

// Starting at -1, LVNI_SELECTED finds the first selected item from the top, or -1 when nothing is
// selected.
int ListView::SelectedItem() const {
    return static_cast<int>(
        SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The item and subitem are kept only when the flags say the point is on the item, so a click on
// empty space gives item -1 while flags still say what was hit.
ListView::Hit ListView::HitTest(POINT client) const {
    LVHITTESTINFO info{};
    info.pt = client;
    SendMessageW(hwnd_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info));
    Hit hit;
    hit.flags = info.flags;
    if (info.iItem >= 0 && (info.flags & LVHT_ONITEM) != 0) {
        hit.item = info.iItem;
        hit.subItem = info.iSubItem;
    }
    return hit;
}

// The message expects the wanted part in rect.left; a failure gives the all-zero rectangle.
RECT ListView::ItemRect(int itemIndex, int part) const {
    RECT rect{};
    rect.left = part;
    if (!SendMessageW(hwnd_, LVM_GETITEMRECT, itemIndex, reinterpret_cast<LPARAM>(&rect)))
        return RECT{};
    return rect;
}

bool ListView::DeleteItem(int itemIndex) const {
    return SendMessageW(hwnd_, LVM_DELETEITEM, itemIndex, 0) != FALSE;
}

// For LVM_SETITEMTEXTW the item's index goes in wParam, and the structure needs only the subitem
// and the text.
bool ListView::SetItemText(int itemIndex, int subItem, const wchar_t* text) const {
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<wchar_t*>(text);
    return SendMessageW(hwnd_, LVM_SETITEMTEXTW, itemIndex, reinterpret_cast<LPARAM>(&item)) !=
           FALSE;
}

std::wstring ListView::ItemText(int itemIndex, int subItem) const {
    // The control copies at most the buffer's size and says how much it copied;
    // a full buffer may mean a longer text, so try again with twice the room.
    std::vector<wchar_t> buffer(256);
    for (;;) {
        LVITEMW item{};
        item.iSubItem = subItem;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto copied = static_cast<size_t>(
            SendMessageW(hwnd_, LVM_GETITEMTEXTW, itemIndex, reinterpret_cast<LPARAM>(&item)));
        // The text fits when the copy plus its terminator leaves room to spare: with 256 places,
        // 100 copied returns at once, while 255 copied could mean a longer text, so the loop tries
        // again with 512.
        if (copied + 1 < buffer.size())
            return std::wstring(buffer.data(), copied);
        buffer.resize(buffer.size() * 2);
    }
}

// -1 on a failed query, the same value as "no image".
int ListView::ItemImage(int itemIndex) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = itemIndex;
    if (!SendMessageW(hwnd_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return -1;
    return item.iImage;
}

int ListView::ItemCount() const {
    return static_cast<int>(SendMessageW(hwnd_, LVM_GETITEMCOUNT, 0, 0));
}

void ListView::EnsureVisible(int item) const {
    SendMessageW(hwnd_, LVM_ENSUREVISIBLE, item, FALSE);
}

void ListView::AutoSizeColumn(int column) const {
    SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(LVSCW_AUTOSIZE, 0));
}

// If the title is 40 pixels wide, the least width is 56; a column that autosizing made 30 wide
// grows to 56, while a wider one is left alone. A title longer than 255 characters is measured
// cut.
void ListView::AutoSizeColumnKeepingTitle(int column) const {
    // Room around a header's title: its margins and the sort arrow's place.
    constexpr int kHeaderPadding = 16;
    AutoSizeColumn(column);
    wchar_t title[256] = L"";
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = title;
    info.cchTextMax = 256;
    if (!SendMessageW(hwnd_, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info)))
        return;
    const int least = StringWidth(title) + kHeaderPadding;
    if (ColumnWidth(column) < least)
        SetColumnWidth(column, least);
}

int ListView::ColumnWidth(int column) const {
    return static_cast<int>(SendMessageW(hwnd_, LVM_GETCOLUMNWIDTH, column, 0));
}

void ListView::SetColumnWidth(int column, int width) const {
    SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width, 0));
}

int ListView::StringWidth(const wchar_t* text) const {
    return static_cast<int>(
        SendMessageW(hwnd_, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
}

void ListView::DeleteAllItems() const {
    SendMessageW(hwnd_, LVM_DELETEALLITEMS, 0, 0);
}

// One place is kept for the terminator: with cchTextMax 5, "printer" becomes "prin". A null or
// empty buffer leaves the request as it is.
void AnswerInfoTip(NMLVGETINFOTIPW& request, std::wstring_view text) {
    if (request.pszText == nullptr || request.cchTextMax <= 0)
        return;
    const size_t room = static_cast<size_t>(request.cchTextMax) - 1;
    const size_t length = std::min(text.size(), room);
    std::copy_n(text.data(), length, request.pszText);
    request.pszText[length] = L'\0';
}

// Tooltip.

ToolTip ToolTip::Create(HWND owner) {
    // TTS_NOPREFIX shows '&' as it is, and TTS_ALWAYSTIP shows tips while the dialog is inactive;
    // with owner as its owner, the tip window goes away with the dialog. tip is null when creation
    // fails.
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    return ToolTip(tip);
}

// A tool is named by its own handle (TTF_IDISHWND) together with its parent; TTF_SUBCLASS lets the
// tooltip watch the tool's mouse messages itself. Add, update and read all build the same
// structure, so they name the same tool.
TTTOOLINFOW ToolTip::ToolInfo(HWND tool) const {
    TTTOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    return info;
}

bool ToolTip::AddTool(HWND tool, const wchar_t* text) const {
    TTTOOLINFOW info = ToolInfo(tool);
    info.lpszText = const_cast<wchar_t*>(text);
    return SendMessageW(hwnd_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)) != FALSE;
}

// The message has no result, so this returns true in every case.
bool ToolTip::SetToolText(HWND tool, const wchar_t* text) const {
    TTTOOLINFOW info = ToolInfo(tool);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(hwnd_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    return true;
}

std::wstring ToolTip::ToolText(HWND tool) const {
    // The control copies up to 80 characters unless told the buffer's size,
    // which only newer versions read; 1024 covers every tip we write.
    std::vector<wchar_t> text(1024, L'\0');
    TTTOOLINFOW info = ToolInfo(tool);
    info.lpszText = text.data();
    SendMessageW(hwnd_, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
    // The string stops at the first terminator, so the unused places are dropped.
    return std::wstring(text.data());
}

int ToolTip::ToolCount() const {
    return static_cast<int>(SendMessageW(hwnd_, TTM_GETTOOLCOUNT, 0, 0));
}

void ToolTip::SetMaxTipWidth(int width) const {
    // The width is in pixels; with a maximum set, the control wraps long tips onto several lines.
    SendMessageW(hwnd_, TTM_SETMAXTIPWIDTH, 0, width);
}

void ToolTip::Activate(bool active) const {
    SendMessageW(hwnd_, TTM_ACTIVATE, active ? TRUE : FALSE, 0);
}

// Split button.

PopupPlace PopupPlaceFor(const RECT& button, SIZE popup, const RECT& workArea) {
    // The menu opens above only when it overflows below and fits above. For example, with a work
    // area bottom of 1000, a button from 920 to 950 and a 200-high menu, 1150 overflows, so the
    // menu's bottom goes to 920. Otherwise y is clamped; the max keeps the upper bound at or above
    // workArea.top when the menu is taller than the work area, so the clamp's range stays valid.
    PopupPlace place{{button.left, button.bottom}, TPM_LEFTALIGN | TPM_TOPALIGN};
    if (button.bottom + popup.cy > workArea.bottom && button.top - popup.cy >= workArea.top) {
        // No room below, room above: the menu's bottom meets the button's top.
        place.at.y = button.top;
        place.flags = TPM_LEFTALIGN | TPM_BOTTOMALIGN;
    } else {
        place.at.y = std::clamp<LONG>(place.at.y, workArea.top,
                                      std::max<LONG>(workArea.top, workArea.bottom - popup.cy));
    }
    // The same clamp sideways: a menu wider than the work area starts at its left edge.
    place.at.x = std::clamp<LONG>(place.at.x, workArea.left,
                                  std::max<LONG>(workArea.left, workArea.right - popup.cx));
    return place;
}

bool SplitButton::IsDropDown(const NMHDR& header) const {
    return header.hwndFrom == hwnd_ && header.code == BCN_DROPDOWN;
}

UINT SplitButton::ShowMenu(HMENU menu, HWND owner) const {
    // A menu with a submenu at position 0 shows that submenu; otherwise menu itself is shown.
    HMENU popup = GetSubMenu(menu, 0) != nullptr ? GetSubMenu(menu, 0) : menu;
    RECT button{};
    // Screen coordinates, the same ones used by the monitor's work area and TrackPopupMenuEx.
    GetWindowRect(hwnd_, &button);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    // A menu's size is known only once it shows; its items' heights and the
    // widest item give a close enough estimate for choosing the side.
    SIZE size{0, 0};
    for (int i = 0, n = GetMenuItemCount(popup); i < n; ++i) {
        RECT item{};
        // An item whose rectangle cannot be read counts one SM_CYMENUSIZE of height and adds
        // nothing to the width.
        if (GetMenuItemRect(nullptr, popup, static_cast<UINT>(i), &item)) {
            size.cx = std::max<LONG>(size.cx, item.right - item.left);
            size.cy += item.bottom - item.top;
        } else {
            size.cy += GetSystemMetrics(SM_CYMENUSIZE);
        }
    }
    const PopupPlace place = PopupPlaceFor(button, size, monitor.rcWork);
    TPMPARAMS params{};
    params.cbSize = sizeof(params);
    params.rcExclude = button; // never over the button itself
    // TPM_VERTICAL lets the system move the menu up or down to keep it off rcExclude;
    // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, and 0 when the menu
    // is dismissed.
    return static_cast<UINT>(TrackPopupMenuEx(popup, place.flags | TPM_VERTICAL | TPM_RETURNCMD,
                                              place.at.x, place.at.y, owner, &params));
}

// Progress bar.

void ProgressBar::SetRange(int low, int high) const {
    // PBM_SETRANGE32 takes full int limits, where PBM_SETRANGE packs them into 16 bits.
    SendMessageW(hwnd_, PBM_SETRANGE32, low, high);
}

std::pair<int, int> ProgressBar::Range() const {
    PBRANGE range{};
    // With a PBRANGE pointer the control fills in both limits; the wParam only chooses which one
    // the return value would be.
    SendMessageW(hwnd_, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    return {range.iLow, range.iHigh};
}

void ProgressBar::SetPos(int position) const {
    SendMessageW(hwnd_, PBM_SETPOS, position, 0);
}

int ProgressBar::Pos() const {
    return static_cast<int>(SendMessageW(hwnd_, PBM_GETPOS, 0, 0));
}

// On: the style goes on before PBM_SETMARQUEE, because only a marquee-styled bar animates. Off:
// the animation stops before the style goes away.
void ProgressBar::SetMarquee(bool on, UINT intervalMs) const {
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    if (on) {
        SetWindowLongPtrW(hwnd_, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(hwnd_, PBM_SETMARQUEE, TRUE, intervalMs);
    } else {
        SendMessageW(hwnd_, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        // The bar looks different now: the marquee's block must go even when
        // the position that follows is the one it already has (nothing would
        // repaint it, and a frozen block looks like progress).
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
}

bool ProgressBar::IsMarquee() const {
    return (GetWindowLongPtrW(hwnd_, GWL_STYLE) & PBS_MARQUEE) != 0;
}

// IP address control.

void IpAddressControl::SetAddress(DWORD address) const {
    SendMessageW(hwnd_, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
}

std::optional<DWORD> IpAddressControl::Address() const {
    DWORD address = 0;
    // The answer is the number of fields that are not blank.
    if (SendMessageW(hwnd_, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)) != 4)
        return std::nullopt;
    return address;
}

void IpAddressControl::Clear() const {
    SendMessageW(hwnd_, IPM_CLEARADDRESS, 0, 0);
}

bool IpAddressControl::IsBlank() const {
    return SendMessageW(hwnd_, IPM_ISBLANK, 0, 0) != FALSE;
}

// Combo box.

int ComboBox::AddString(const wchar_t* text, LPARAM tag) const {
    // CB_ADDSTRING answers CB_ERR or CB_ERRSPACE, both negative; the tag is attached at the
    // returned index, which in a sorted box need not be the last one.
    const auto index =
        static_cast<int>(SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    if (index < 0)
        return -1;
    SendMessageW(hwnd_, CB_SETITEMDATA, index, tag);
    return index;
}

int ComboBox::Count() const {
    return static_cast<int>(SendMessageW(hwnd_, CB_GETCOUNT, 0, 0));
}

int ComboBox::CurSel() const {
    return static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
}

bool ComboBox::SetCurSel(int index) const {
    // The message answers the new index or CB_ERR, so passing -1 clears the selection and still
    // reports false.
    return SendMessageW(hwnd_, CB_SETCURSEL, index, 0) == index;
}

// Ask for the length, then copy into a buffer with one more place for the terminator, and cut the
// string to what was copied; a bad index gives empty.
std::wstring ComboBox::Text(int index) const {
    const auto length = SendMessageW(hwnd_, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto copied =
        SendMessageW(hwnd_, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<size_t>(copied));
    return text;
}

// For a bad index, CB_ERR comes back as the tag.
LPARAM ComboBox::Tag(int index) const {
    return static_cast<LPARAM>(SendMessageW(hwnd_, CB_GETITEMDATA, index, 0));
}

int ComboBox::FindExact(const wchar_t* text) const {
    // A start of -1 searches the whole list from the top.
    return static_cast<int>(SendMessageW(hwnd_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(text)));
}

// A linear scan, so the first item with a matching tag is selected.
bool ComboBox::SelectByTag(LPARAM tag) const {
    for (int i = 0, n = Count(); i < n; ++i)
        if (Tag(i) == tag)
            return SetCurSel(i);
    return false;
}

void ComboBox::Clear() const {
    SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
}

// Number edit.

void NumberEdit::SetNumber(long long value) const {
    // SetWindowText is not held back by ES_NUMBER, so a negative value shows its minus sign.
    SetWindowTextW(hwnd_, std::to_wstring(value).c_str());
}

std::optional<long long> NumberEdit::Number(long long low, long long high) const {
    const std::wstring text = WindowText(hwnd_);
    // Blanks around the number are trimmed, and one leading sign is allowed; text that is only
    // blanks or only a sign gives nothing.
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::iswspace(text[start]))
        ++start;
    while (end > start && std::iswspace(text[end - 1]))
        --end;
    if (start == end)
        return std::nullopt;
    const bool negative = text[start] == L'-';
    if (negative || text[start] == L'+')
        ++start;
    if (start == end)
        return std::nullopt;
    // Digits only, and no further than the bounds allow: no overflow.
    long long value = 0;
    // The limit is the largest magnitude allowed: -low for a negative number, with LLONG_MIN
    // mapped to LLONG_MAX because -LLONG_MIN overflows. A negative limit, such as "-3" with low 5,
    // rejects at the first digit.
    const long long limit = negative ? (low == LLONG_MIN ? LLONG_MAX : -low) : high;
    for (size_t i = start; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return std::nullopt;
        const int digit = text[i] - L'0';
        // The check keeps value * 10 + digit at or below the limit: with high 100 and "123", after
        // 12 the test 12 > (100 - 3) / 10 = 9 rejects before it multiplies.
        if (limit < 0 || value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    value = negative ? -value : value;
    // Still needed, because the loop bounds only the magnitude: "5" with low 10 passes the digits
    // and fails here.
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

void NumberEdit::SetLimitText(int characters) const {
    SendMessageW(hwnd_, EM_SETLIMITTEXT, characters, 0);
}

// Check box.

bool CheckBox::Checked() const {
    // A three-state box that is indeterminate counts as unchecked.
    return State() == BST_CHECKED;
}

void CheckBox::SetChecked(bool checked) const {
    SetState(checked ? BST_CHECKED : BST_UNCHECKED);
}

UINT CheckBox::State() const {
    return static_cast<UINT>(SendMessageW(hwnd_, BM_GETCHECK, 0, 0));
}

void CheckBox::SetState(UINT state) const {
    SendMessageW(hwnd_, BM_SETCHECK, state, 0);
}

// Group box.

void GroupBox::EnableContents(bool enable, HWND except) const {
    // The contents are the group box's siblings, the other children of its parent. A child counts
    // as inside when its centre lies in the box; both rectangles come from GetWindowRect, so they
    // share screen coordinates.
    HWND dialog = GetParent(hwnd_);
    RECT box{};
    GetWindowRect(hwnd_, &box);
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (child == hwnd_ || child == except)
            continue;
        RECT rect{};
        GetWindowRect(child, &rect);
        POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        if (PtInRect(&box, centre))
            EnableWindow(child, enable ? TRUE : FALSE);
    }
}

// Tab control.

void TabControl::SetImageList(HIMAGELIST list) const {
    SendMessageW(hwnd_, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
}

int TabControl::InsertItem(int index, const wchar_t* text, int image) const {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE;
    item.pszText = const_cast<wchar_t*>(text);
    item.iImage = image;
    return static_cast<int>(
        SendMessageW(hwnd_, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&item)));
}

int TabControl::ItemCount() const {
    return static_cast<int>(SendMessageW(hwnd_, TCM_GETITEMCOUNT, 0, 0));
}

std::wstring TabControl::ItemText(int index) const {
    // Text is read into a MAX_PATH buffer, so a longer tab title comes back cut; a failed query
    // gives empty.
    wchar_t text[MAX_PATH] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = MAX_PATH;
    if (!SendMessageW(hwnd_, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item)))
        return {};
    return item.pszText;
}

int TabControl::ItemImage(int index) const {
    TCITEMW item{};
    item.mask = TCIF_IMAGE;
    if (!SendMessageW(hwnd_, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item)))
        return -1;
    // -1 on a failed query, the same value as "no image".
    return item.iImage;
}

int TabControl::CurSel() const {
    return static_cast<int>(SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0));
}

void TabControl::SetCurSel(int index) const {
    SendMessageW(hwnd_, TCM_SETCURSEL, index, 0);
}

// TCM_ADJUSTRECT with FALSE shrinks a window rectangle to the page area; starting from the client
// rectangle keeps the result in client coordinates.
RECT TabControl::DisplayRect() const {
    RECT rect{};
    GetClientRect(hwnd_, &rect);
    SendMessageW(hwnd_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

// Toolbar.

void Toolbar::SetImageList(HIMAGELIST list) const {
    // TB_BUTTONSTRUCTSIZE must reach the toolbar before any button is added; both this method and
    // AddButton send it, so they work in either order.
    SendMessageW(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(hwnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
}

bool Toolbar::AddButton(int command, int image, const wchar_t* text) const {
    SendMessageW(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBBUTTON button{};
    button.iBitmap = image;
    button.idCommand = command;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
    // iString holds the text's address here, not an index into the toolbar's strings.
    button.iString = reinterpret_cast<INT_PTR>(text);
    return SendMessageW(hwnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button)) != FALSE;
}

void Toolbar::AutoSize() const {
    SendMessageW(hwnd_, TB_AUTOSIZE, 0, 0);
}

int Toolbar::ButtonCount() const {
    return static_cast<int>(SendMessageW(hwnd_, TB_BUTTONCOUNT, 0, 0));
}

// By position, not by command; on failure the structure stays all zero.
TBBUTTON Toolbar::Button(int index) const {
    TBBUTTON button{};
    SendMessageW(hwnd_, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button));
    return button;
}

std::wstring Toolbar::ButtonText(int command) const {
    // A null buffer asks only for the length; 0, or -1 when no button has this command, gives
    // empty.
    const auto length = SendMessageW(hwnd_, TB_GETBUTTONTEXTW, command, 0);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(hwnd_, TB_GETBUTTONTEXTW, command, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace orva::ui
