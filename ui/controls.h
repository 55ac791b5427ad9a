// Thin helpers over the common controls we use: an owned image list, and
// non-owning views of a list view, a tab control and a toolbar that turn their
// messages into calls. A view is only the window handle; the dialog owns the
// control.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <string_view>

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

    // 32-bit colour, the given image size, initial capacity and growth.
    bool Create(int cx, int cy, int initial, int grow);
    // Appends icon resource id at the list's image size; returns its index or -1.
    int AddIcon(int id);
    void Destroy();
    int Count() const { return list_ != nullptr ? ImageList_GetImageCount(list_) : 0; }
    HIMAGELIST handle() const { return list_; }

private:
    HIMAGELIST list_ = nullptr;
    int cx_ = 0, cy_ = 0;
};

class ListView {
public:
    explicit ListView(HWND hwnd = nullptr) : hwnd_(hwnd) {}
    HWND hwnd() const { return hwnd_; }

    void SetExtendedStyle(DWORD styles) const;
    void SetSmallImageList(HIMAGELIST list) const;
    void SetExplorerTheme() const;
    int InsertColumn(int index, const wchar_t* title, int width) const;
    // Inserts an item with its text and image; returns its index, or -1.
    int InsertItem(int index, const wchar_t* text, int image) const;
    bool SetItemText(int item, int subItem, const wchar_t* text) const;
    // The whole text of a cell, however long.
    std::wstring ItemText(int item, int subItem) const;
    int ItemImage(int item) const;
    int ItemCount() const;
    void EnsureVisible(int item) const;
    // Sizes the column to its widest cell (the control measures every row).
    void AutoSizeColumn(int column) const;
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width) const;
    // The text's width in the control's font, without the cell's padding.
    int StringWidth(const wchar_t* text) const;
    void DeleteAllItems() const;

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
