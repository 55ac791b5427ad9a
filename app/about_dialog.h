// The About box (dialog 220), from the main window's system menu: the program's
// version and build date, and the licences of what ships inside it.
#pragma once

#include <string>

#include "ui/dialog.h"

namespace orva {

class CAboutDialog : public ui::DialogImpl {
  public:
    CAboutDialog();

    // The texts the box shows: its version lines, and the licences.
    static std::wstring VersionText();
    static std::wstring LicenceText();

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
};

} // namespace orva
