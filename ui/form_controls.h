// Helpers for the form-like pages (Settings, Logs): a numbers-only edit that
// also takes a leading minus sign, and the list view row look-ups the Logs
// page keeps its rows with.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ui/subclass.h"

namespace orva::ui {

// On an edit control with ES_NUMBER: a typed minus sign (U+002D or U+2212)
// replaces the selection with "-" (undoably) when the selection starts at the
// beginning of the text, and is not passed on. Everything else reaches the
// control, which takes digits only, so a minus elsewhere is refused.
class NumEdit : public Subclass {
protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The control's whole text.
std::wstring WindowText(HWND window);

// The text as a decimal number; nothing when it is not one (empty, other
// characters, out of range).
std::optional<uint32_t> ParseUnsigned(const std::wstring& text);
std::optional<int32_t> ParseSigned(const std::wstring& text);

// The row whose first column is exactly `text` (list view string search), or -1.
int FindListRow(HWND list, const std::wstring& text);
void DeleteListRow(HWND list, int row);

// Checks or clears a check box; reads one.
void SetChecked(HWND dialog, int id, bool checked);
bool IsChecked(HWND dialog, int id);

} // namespace orva::ui
