/*
 * Implements the minus-sign subclass for number edits and the exact-text list view row search.
 */
#include "ui/form_controls.h"

#include <commctrl.h>

namespace orva::ui {

LRESULT NumEdit::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CHAR && (wParam == L'-' || wParam == 0x2212)) {
        DWORD start = 0, end = 0;
        SendMessageW(hwnd(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        // Only at the start of the selection: the selection is replaced by an undoable "-", and
        // the character is swallowed.
        if (start == 0) {
            SendMessageW(hwnd(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"-"));
            return 0;
        }
    }
    return CallControl(message, wParam, lParam);
}

int FindListRow(HWND list, const std::wstring& text) {
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = text.c_str();
    // The search is case-insensitive; the rows are told apart by exact text.
    int row = -1;
    // Each search starts after the last row found, beginning with -1 for the first row, until none
    // is left.
    for (;;) {
        row = static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(row),
                                            reinterpret_cast<LPARAM>(&find)));
        if (row < 0)
            return -1;
        // Text longer than 1023 characters is cut short and then cannot equal the searched text.
        wchar_t buffer[1024] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = buffer;
        item.cchTextMax = 1024;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        if (text == buffer)
            return row;
    }
}

} // namespace orva::ui
