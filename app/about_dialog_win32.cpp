#include "app/about_dialog.h"

#include <fmt/xchar.h>

#include "common/text.h"
#include "common/version.h"
#include "res/resource.h"

namespace orva {

namespace {
// Our own program first, then what is linked or shipped inside it; the full
// texts are in THIRD-PARTY-NOTICES.txt beside the program (tools/dist).
constexpr const wchar_t* kLicences =
    L"TM7xx Support Utility, copyright ORVA.\r\n"
    L"\r\n"
    L"It contains the following third-party software, each under its own licence:\r\n"
    L"\r\n"
    L"- GCC runtime libraries (libstdc++, libgcc): GPL 3 with the GCC Runtime "
    L"Library Exception\r\n"
    L"- mingw-w64 runtime and winpthreads: ZPL 2.1, MIT-style and public-domain parts\r\n"
    L"- zlib: the zlib licence\r\n"
    L"- zint: the BSD 3-clause licence\r\n"
    L"- {fmt}: the MIT licence\r\n"
    L"- DejaVu fonts: the Bitstream Vera and Arev font licences\r\n"
    L"\r\n"
    L"The full copyright and licence texts are in THIRD-PARTY-NOTICES.txt in the "
    L"program's folder.\r\n";
} // namespace

CAboutDialog::CAboutDialog() : DialogImpl(IDD_ABOUT) {}

std::wstring CAboutDialog::VersionText() {
    return fmt::format(L"TM7xx Support Utility\r\nVersion {}\r\nBuilt {}",
                       common::FromUtf8(common::ProgramVersion()),
                       common::FromUtf8(common::ProgramBuildDate()));
}

std::wstring CAboutDialog::LicenceText() {
    return kLicences;
}

bool CAboutDialog::OnInitDialog(HWND) {
    SetDlgItemTextW(hwnd(), IDC_ABOUT_VERSION, VersionText().c_str());
    SetDlgItemTextW(hwnd(), IDC_ABOUT_LICENCES, LicenceText().c_str());
    // The focus on OK: in the text it would select all of it.
    SetFocus(Item(IDOK));
    return false;
}

bool CAboutDialog::OnCommand(int id, int, HWND) {
    if (id == IDOK || id == IDCANCEL) {
        End(id);
        return true;
    }
    return false;
}

} // namespace orva
