// Two helpers the Settings and Logs pages need beyond ui/controls.h: a
// numbers-only edit that also takes a leading minus sign, and finding a list
// view row by its exact text.
#pragma once

#include <windows.h>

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

// The row whose first column is exactly `text` (list view string search, which
// ignores case, then an exact comparison), or -1.
int FindListRow(HWND list, const std::wstring& text);

} // namespace orva::ui
