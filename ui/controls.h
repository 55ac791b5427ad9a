// Thin helpers over the controls our dialogs use: an owned image list, and
// non-owning views (list view, tab control, toolbar, tooltip, split button,
// progress bar, IP address control, combo box, number edit, check box, group
// box) that turn their messages into calls. A view is only the window handle;
// the dialog owns the control.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dpi.h"

namespace orva::ui {

// An icon resource of the executable at the given size (the best of the sizes
// the .ico holds, scaled by the system when none fits). The caller destroys it.
HICON LoadIconAt(int id, int cx, int cy);

// An image list owned by the object.
class ImageList {
  public:
    ImageList() = default;
    ~ImageList() { Destroy(); }
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    // 32-bit colour, images of cx x cy pixels at 96 DPI made for dpi, initial
    // capacity and growth.
    bool Create(int cx, int cy, int initial, int grow, int dpi = kDefaultDpi);
    // Appends icon resource id at the list's image size; returns its index or -1.
    int AddIcon(int id);
    // Makes the list again for another DPI, with the same icons at the size
    // for it. The previous list lives on until the next change (or Destroy):
    // the controls that show it are given the new handle in the meantime.
    bool SetDpi(int dpi);
    void Destroy();
    int Count() const { return list_ != nullptr ? ImageList_GetImageCount(list_) : 0; }
    HIMAGELIST handle() const { return list_; }
    // The images' size in pixels.
    SIZE ImageSize() const { return {cx_, cy_}; }

  private:
    HIMAGELIST list_ = nullptr;
    HIMAGELIST retired_ = nullptr;
    int cx_ = 0, cy_ = 0;
    int baseCx_ = 0, baseCy_ = 0, initial_ = 0, grow_ = 0;
    std::vector<int> icons_;
};

// A window's whole text.
std::wstring WindowText(HWND window);

class ListView {
  public:
    explicit ListView(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetExtendedStyle(DWORD styles) const;
    void SetSmallImageList(HIMAGELIST list) const;
    // The large images of the icon and tile views. A list view destroys its
    // image lists with itself unless it has LVS_SHAREIMAGELISTS: a caller that
    // keeps owning a list gives the control that style, or takes the list back
    // before the control goes (as the log window does).
    void SetNormalImageList(HIMAGELIST list) const;
    HIMAGELIST ImageList(int which) const; // LVSIL_NORMAL or LVSIL_SMALL
    void SetExplorerTheme() const;
    // LV_VIEW_DETAILS, LV_VIEW_TILE, LV_VIEW_ICON...
    bool SetView(DWORD view) const;
    DWORD View() const;
    // The tile view: every tile this size (in pixels), with up to lines lines
    // of subitem text under the item's own.
    bool SetTileViewInfo(SIZE tile, int lines) const;
    // Which subitems (column indexes) an item's tile shows, in order.
    bool SetTileColumns(int item, std::span<const UINT> columns) const;
    std::vector<UINT> TileColumns(int item) const;
    int InsertColumn(int index, const wchar_t* title, int width) const;
    // Inserts an item with its text and image; returns its index, or -1.
    int InsertItem(int index, const wchar_t* text, int image) const;
    // The same, with a tag the caller finds the item by later.
    int InsertItem(int index, const wchar_t* text, int image, LPARAM tag) const;
    bool SetItemText(int item, int subItem, const wchar_t* text) const;
    // The whole text of a cell, however long.
    std::wstring ItemText(int item, int subItem) const;
    int ItemImage(int item) const;
    bool SetItemImage(int item, int image) const;
    LPARAM ItemTag(int item) const;
    bool SetItemTag(int item, LPARAM tag) const;
    // The first item with this tag, or -1.
    int FindItemByTag(LPARAM tag) const;
    // Item states (LVIS_SELECTED, LVIS_FOCUSED, LVIS_CUT...): the bits of mask
    // are set to those of state.
    bool SetItemState(int item, UINT state, UINT mask) const;
    UINT ItemState(int item, UINT mask) const;
    // LVIS_CUT: the item's image is drawn dimmed (a printer that is away).
    bool SetCut(int item, bool cut) const {
        return SetItemState(item, cut ? LVIS_CUT : 0, LVIS_CUT);
    }
    bool IsCut(int item) const { return ItemState(item, LVIS_CUT) != 0; }
    int SelectedItem() const; // the first selected item, or -1
    // The item and subitem under a point in client coordinates; item -1 for
    // none. flags says which part was hit (LVHT_ONITEMICON, LVHT_ONITEMLABEL...).
    struct Hit {
        int item = -1;
        int subItem = -1;
        UINT flags = 0;
    };
    Hit HitTest(POINT client) const;
    // The item's rectangle in client coordinates (LVIR_BOUNDS, LVIR_ICON,
    // LVIR_LABEL); empty when there is no such item.
    RECT ItemRect(int item, int part = LVIR_BOUNDS) const;
    bool DeleteItem(int item) const;
    int ItemCount() const;
    void EnsureVisible(int item) const;
    // Sizes the column to its widest cell (the control measures every row).
    void AutoSizeColumn(int column) const;
    // As wide as the column's widest text, and never narrower than its title
    // with the header's margins (an empty list would cut the title to a sliver).
    void AutoSizeColumnKeepingTitle(int column) const;
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width) const;
    // The text's width in the control's font, without the cell's padding.
    int StringWidth(const wchar_t* text) const;
    void DeleteAllItems() const;

  private:
    HWND hwnd_;
};

// LVN_GETINFOTIPW: puts text into the list view's buffer (cut to its size).
// For a list view with LVS_EX_INFOTIP.
void AnswerInfoTip(NMLVGETINFOTIPW& request, std::wstring_view text);

// A tooltip control for the controls of one dialog. The view creates the
// window; the dialog that owns it destroys it with itself.
class ToolTip {
  public:
    explicit ToolTip(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    // A tooltip window owned by owner (null when it cannot be made).
    static ToolTip Create(HWND owner);
    // Shows text when the pointer rests on tool, a child window of the owner.
    bool AddTool(HWND tool, const wchar_t* text) const;
    bool SetToolText(HWND tool, const wchar_t* text) const;
    std::wstring ToolText(HWND tool) const;
    int ToolCount() const;
    void SetMaxTipWidth(int width) const;
    void Activate(bool active) const;

  private:
    TTTOOLINFOW ToolInfo(HWND tool) const;
    HWND hwnd_;
};

// Where a drop-down menu opens under a button: at the button's lower left
// corner, kept inside the work area; when there is no room below it opens
// above the button instead. flags are TrackPopupMenuEx's alignment flags.
struct PopupPlace {
    POINT at;
    UINT flags;
};
PopupPlace PopupPlaceFor(const RECT& button, SIZE popup, const RECT& workArea);

// A split button (BS_SPLITBUTTON): its arrow sends BCN_DROPDOWN, and the
// dialog shows a menu at the button's corner.
class SplitButton {
  public:
    explicit SplitButton(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    // True for the BCN_DROPDOWN notification of this button.
    bool IsDropDown(const NMHDR& header) const;
    // Shows menu at the button's corner in the work area of the button's
    // monitor, owned by owner; returns the command chosen, or 0.
    UINT ShowMenu(HMENU menu, HWND owner) const;

  private:
    HWND hwnd_;
};

class ProgressBar {
  public:
    explicit ProgressBar(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetRange(int low, int high) const;
    std::pair<int, int> Range() const;
    void SetPos(int position) const;
    int Pos() const;
    // The marquee: a bar that moves without a position, for work of unknown
    // length. Turning it on gives the control PBS_MARQUEE; off takes it away.
    void SetMarquee(bool on, UINT intervalMs = 30) const;
    bool IsMarquee() const;

  private:
    HWND hwnd_;
};

// The IP address control (WC_IPADDRESS): four fields, the address as a host
// order DWORD (MAKEIPADDRESS).
class IpAddressControl {
  public:
    explicit IpAddressControl(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetAddress(DWORD address) const;
    // The address, or nothing while a field is empty.
    std::optional<DWORD> Address() const;
    void Clear() const;
    bool IsBlank() const;

  private:
    HWND hwnd_;
};

class ComboBox {
  public:
    explicit ComboBox(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    // Appends (or, sorted, inserts) a string with its tag; returns its index or -1.
    int AddString(const wchar_t* text, LPARAM tag = 0) const;
    int Count() const;
    int CurSel() const; // -1 for none
    bool SetCurSel(int index) const;
    std::wstring Text(int index) const;
    LPARAM Tag(int index) const;
    // The index of the item with exactly this text (case-insensitive), or -1.
    int FindExact(const wchar_t* text) const;
    // Selects the item with this tag; false when there is none.
    bool SelectByTag(LPARAM tag) const;
    void Clear() const;

  private:
    HWND hwnd_;
};

// An edit control for a whole number (ES_NUMBER keeps typing to digits; a
// paste can still bring anything, so reading checks).
class NumberEdit {
  public:
    explicit NumberEdit(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetNumber(long long value) const;
    // The number, or nothing when the text is empty, not a whole number, or
    // outside [low, high].
    std::optional<long long> Number(long long low, long long high) const;
    void SetLimitText(int characters) const;

  private:
    HWND hwnd_;
};

class CheckBox {
  public:
    explicit CheckBox(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    bool Checked() const;
    void SetChecked(bool checked) const;
    // BST_CHECKED, BST_UNCHECKED or, for a three-state box, BST_INDETERMINATE.
    UINT State() const;
    void SetState(UINT state) const;

  private:
    HWND hwnd_;
};

// A group box, optionally with a check box laid over its caption line that
// enables the controls inside it. Such a dialog must not force WS_CLIPCHILDREN
// (ClipChildren::Leave), so that it paints under the group box.
class GroupBox {
  public:
    explicit GroupBox(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    std::wstring Text() const { return WindowText(hwnd_); }
    // Enables or disables the dialog's controls that lie inside the box,
    // except except (the caption's check box).
    void EnableContents(bool enable, HWND except = nullptr) const;

  private:
    HWND hwnd_;
};

class TabControl {
  public:
    explicit TabControl(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetImageList(HIMAGELIST list) const;
    int InsertItem(int index, const wchar_t* text, int image) const;
    int ItemCount() const;
    std::wstring ItemText(int index) const;
    int ItemImage(int index) const;
    int CurSel() const;
    void SetCurSel(int index) const;
    // The part of the client area that a page covers.
    RECT DisplayRect() const;

  private:
    HWND hwnd_;
};

class Toolbar {
  public:
    explicit Toolbar(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetImageList(HIMAGELIST list) const;
    // Appends an enabled button that shows its image and its text and is as wide
    // as they need.
    bool AddButton(int command, int image, const wchar_t* text) const;
    void AutoSize() const;
    int ButtonCount() const;
    // The button's command, image and text, by position.
    TBBUTTON Button(int index) const;
    std::wstring ButtonText(int command) const;

  private:
    HWND hwnd_;
};

} // namespace orva::ui
