#include "ui/form_controls.h"

#include <commctrl.h>

#include <charconv>
#include <vector>

#include "common/text.h"

namespace orva::ui {

LRESULT NumEdit::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CHAR && (wParam == L'-' || wParam == 0x2212)) {
        DWORD start = 0, end = 0;
        SendMessageW(hwnd(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        if (start == 0) {
            SendMessageW(hwnd(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"-"));
            return 0;
        }
    }
    return CallControl(message, wParam, lParam);
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    return std::wstring(text.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

namespace {
template <class T>
std::optional<T> Parse(const std::wstring& text) {
    const std::string narrow = common::ToUtf8(text);
    T value{};
    const char* first = narrow.data();
    const char* last = first + narrow.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (narrow.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<uint32_t> ParseUnsigned(const std::wstring& text) { return Parse<uint32_t>(text); }
std::optional<int32_t> ParseSigned(const std::wstring& text) { return Parse<int32_t>(text); }

int FindListRow(HWND list, const std::wstring& text) {
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = text.c_str();
    // The search is case-insensitive; the rows are told apart by exact text.
    int row = -1;
    for (;;) {
        row = static_cast<int>(
            SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&find)));
        if (row < 0)
            return -1;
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

void DeleteListRow(HWND list, int row) { SendMessageW(list, LVM_DELETEITEM, row, 0); }

void SetChecked(HWND dialog, int id, bool checked) {
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

} // namespace orva::ui
