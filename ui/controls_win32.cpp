#include "ui/controls.h"

#include <uxtheme.h>

#include <vector>

#include "ui/dialog.h"

namespace orva::ui {

HICON LoadIconAt(int id, int cx, int cy) {
    return static_cast<HICON>(
        LoadImageW(ResourceInstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

bool ImageList::Create(int cx, int cy, int initial, int grow) {
    Destroy();
    list_ = ImageList_Create(cx, cy, ILC_COLOR32, initial, grow);
    cx_ = cx;
    cy_ = cy;
    return list_ != nullptr;
}

int ImageList::AddIcon(int id) {
    if (list_ == nullptr)
        return -1;
    HICON icon = LoadIconAt(id, cx_, cy_);
    if (icon == nullptr)
        return -1;
    const int index = ImageList_AddIcon(list_, icon);
    DestroyIcon(icon);
    return index;
}

void ImageList::Destroy() {
    if (list_ != nullptr)
        ImageList_Destroy(list_);
    list_ = nullptr;
}

// List view.

void ListView::SetExtendedStyle(DWORD styles) const {
    SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, styles, styles);
}

void ListView::SetSmallImageList(HIMAGELIST list) const {
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
}

void ListView::SetExplorerTheme() const {
    SetWindowTheme(hwnd_, L"Explorer", nullptr);
}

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
        if (copied + 1 < buffer.size())
            return std::wstring(buffer.data(), copied);
        buffer.resize(buffer.size() * 2);
    }
}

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
    return item.iImage;
}

int TabControl::CurSel() const {
    return static_cast<int>(SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0));
}

void TabControl::SetCurSel(int index) const {
    SendMessageW(hwnd_, TCM_SETCURSEL, index, 0);
}

RECT TabControl::DisplayRect() const {
    RECT rect{};
    GetClientRect(hwnd_, &rect);
    SendMessageW(hwnd_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

// Toolbar.

void Toolbar::SetImageList(HIMAGELIST list) const {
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
    button.iString = reinterpret_cast<INT_PTR>(text);
    return SendMessageW(hwnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button)) != FALSE;
}

void Toolbar::AutoSize() const {
    SendMessageW(hwnd_, TB_AUTOSIZE, 0, 0);
}

int Toolbar::ButtonCount() const {
    return static_cast<int>(SendMessageW(hwnd_, TB_BUTTONCOUNT, 0, 0));
}

TBBUTTON Toolbar::Button(int index) const {
    TBBUTTON button{};
    SendMessageW(hwnd_, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button));
    return button;
}

std::wstring Toolbar::ButtonText(int command) const {
    const auto length = SendMessageW(hwnd_, TB_GETBUTTONTEXTW, command, 0);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(hwnd_, TB_GETBUTTONTEXTW, command, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace orva::ui
