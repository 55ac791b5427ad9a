// The windows at another DPI. Under Wine no window moves between monitors, so
// the tests send WM_DPICHANGED as the system does (the new DPI, and the
// window's rectangle for it) to a live window, and check that it laid itself
// out for that DPI from its template (controls, fonts, image lists), and that
// going back gives the very layout it had (no drift).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/app_module.h"
#include "app/main_dialog.h"
#include "app/printer_dialog.h"
#include "common/text.h"
#include "logging/log_window.h"
#include "res/resource.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"
#include "ui/dpi.h"

using namespace orva;

namespace {

class QuietLogger : public common::ILogger {
  public:
    void Show() override {}
    void Log(common::LogLevel, std::wstring_view) override {}
    void Clear() override {}
};

// Where a window is (in its top-level window's client area) and its font.
struct Placed {
    std::wstring what; // class and text, for a failure message
    RECT rect;
    LONG fontHeight;
    bool operator==(const Placed& other) const {
        return what == other.what && EqualRect(&rect, &other.rect) &&
               fontHeight == other.fontHeight;
    }
};

void PrintTo(const Placed& p, std::ostream* os) {
    *os << common::ToUtf8(p.what) << " (" << p.rect.left << "," << p.rect.top << ")-("
        << p.rect.right << "," << p.rect.bottom << ") font " << p.fontHeight;
}

LONG FontHeight(HWND window) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    return handle != nullptr && GetObjectW(handle, sizeof(font), &font) != 0 ? font.lfHeight : 0;
}

// Every window inside top, and top's own size.
std::vector<Placed> Layout(HWND top) {
    std::vector<Placed> layout;
    RECT frame{};
    GetWindowRect(top, &frame);
    layout.push_back({L"frame", {0, 0, frame.right - frame.left, frame.bottom - frame.top}, 0});
    EnumChildWindows(
        top,
        [](HWND child, LPARAM list) -> BOOL {
            auto& placed = *reinterpret_cast<std::vector<Placed>*>(list);
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            RECT rect{};
            GetWindowRect(child, &rect);
            MapWindowPoints(nullptr, GetAncestor(child, GA_ROOT), reinterpret_cast<POINT*>(&rect),
                            2);
            placed.push_back({std::wstring(name) + L" '" + ui::WindowText(child) + L"'", rect,
                              FontHeight(child)});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&layout));
    return layout;
}

// A DPI change as the system makes it when the window's monitor changes: it
// asks the window for its size at the new DPI (WM_GETDPISCALEDSIZE, the
// window scaled unless it answers), then sends WM_DPICHANGED with the window's
// rectangle at that size, where it is.
void SendDpiChange(HWND top, int dpi, int fromDpi) {
    RECT rect{};
    GetWindowRect(top, &rect);
    SIZE size{ui::ScaleForDpi(rect.right - rect.left, dpi, fromDpi),
              ui::ScaleForDpi(rect.bottom - rect.top, dpi, fromDpi)};
    SendMessageW(top, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size));
    RECT suggested{rect.left, rect.top, rect.left + size.cx, rect.top + size.cy};
    SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

void ExpectSameLayout(const std::vector<Placed>& now, const std::vector<Placed>& before) {
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(now[i], before[i]);
}

// A width at dpi that was width at base: the dialog font at dpi has its own
// base units, rounded to a pixel, so a width in dialog units is its width at
// base scaled to within half a base unit (about 7%, and a pixel for rounding).
void ExpectScaled(int now, int width, int dpi, int base) {
    const int scaled = ui::ScaleForDpi(width, dpi, base);
    EXPECT_NEAR(now, scaled, std::max(1.0, scaled * 0.08)) << "scaled from " << width;
}

int Width(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect.right - rect.left;
}

int IconWidth(HIMAGELIST list) {
    int cx = 0, cy = 0;
    return list != nullptr && ImageList_GetIconSize(list, &cx, &cy) ? cx : 0;
}

// Both the larger DPIs the program is shown at in make gui.
std::vector<int> LargerDpis(int base) {
    return {base * 3 / 2, base * 2};
}

} // namespace

TEST(DpiTest, MainDialogAndItsPagesScaleFromTheirTemplatesAndComeBackWithoutDrift) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    CMainDialog dialog(std::make_shared<QuietLogger>(), 0);
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    const HWND top = dialog.hwnd();
    const int base = dialog.dpi();
    const HWND tab = GetDlgItem(top, IDC_MAIN_TAB);
    const HWND printers = dialog.pages().Page(0);
    const HWND settings = dialog.pages().Page(2);
    // One control the page's resize map moves, one it leaves, and the list
    // the map stretches.
    const HWND restart = GetDlgItem(printers, IDC_PRINTERS_RESTART_SPOOLER);
    const HWND save = GetDlgItem(settings, IDC_SET_SAVE);
    const HWND list = GetDlgItem(printers, IDC_PRINTERS_LIST);
    const int restartWidth = Width(restart), saveWidth = Width(save);
    RECT page{}, listRect{};
    GetClientRect(printers, &page);
    GetWindowRect(list, &listRect);
    MapWindowPoints(nullptr, printers, reinterpret_cast<POINT*>(&listRect), 2);
    const int listMargin = page.right - listRect.right;
    const std::vector<Placed> before = Layout(top);

    for (int dpi : LargerDpis(base)) {
        SCOPED_TRACE(dpi);
        SendDpiChange(top, dpi, base);
        EXPECT_EQ(dialog.dpi(), dpi);
        ExpectScaled(Width(restart), restartWidth, dpi, base);
        ExpectScaled(Width(save), saveWidth, dpi, base);
        EXPECT_EQ(FontHeight(restart), ui::FontHeightForPoints(9, dpi));
        EXPECT_EQ(FontHeight(save), ui::FontHeightForPoints(9, dpi));
        // The list still reaches as far into the page as its template says.
        GetClientRect(printers, &page);
        GetWindowRect(list, &listRect);
        MapWindowPoints(nullptr, printers, reinterpret_cast<POINT*>(&listRect), 2);
        ExpectScaled(page.right - listRect.right, listMargin, dpi, base);
        EXPECT_EQ(
            IconWidth(reinterpret_cast<HIMAGELIST>(SendMessageW(tab, TCM_GETIMAGELIST, 0, 0))),
            ui::ScaleForDpi(16, dpi));
        EXPECT_EQ(IconWidth(ListView_GetImageList(list, LVSIL_NORMAL)), ui::ScaleForDpi(48, dpi));
        // The network printers' badged pictures come along (ten plain, ten badged).
        EXPECT_EQ(ImageList_GetImageCount(ListView_GetImageList(list, LVSIL_NORMAL)), 20);

        SendDpiChange(top, base, dpi);
        EXPECT_EQ(dialog.dpi(), base);
        ExpectSameLayout(Layout(top), before);
    }
}

TEST(DpiTest, DetailsDialogAndTheLogWindowFollowTheDpiAndComeBack) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_BAR_CLASSES |
                                                        ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    common::FULL_DEV_ENTRY entry;
    entry.model = 8;
    entry.devicePath = L"\\\\.\\pipe\\tm7xx-dpi-nobody";
    entry.isPresent = true;
    entry.printers.emplace_back();
    entry.printers.back().printer.name = L"Dpi bench";
    CPrinterDialog details(entry, std::make_shared<QuietLogger>(), 1);
    ASSERT_NE(details.Create(nullptr), nullptr);
    const HWND mgmt = details.pages().Page(1);
    const HWND close = GetDlgItem(details.hwnd(), IDCANCEL);
    const HWND address = GetDlgItem(mgmt, IDC_MGMT_IPV4_ADDRESS);

    TmAppModule module(GetModuleHandleW(nullptr));
    ASSERT_TRUE(module.StartLogThread());
    CLogWindow& log = module.uiLogger().window();
    ASSERT_TRUE(log.WaitCreated(10000));
    module.uiLogger().Log(common::LogLevel::Warning, L"A row before the change");
    const HWND toolbar = GetDlgItem(log.hwnd(), IDC_LOG_TOOLBAR);
    const HWND rows = GetDlgItem(log.hwnd(), IDC_LOG_LIST);

    const int base = details.dpi();
    ASSERT_EQ(log.dpi(), base);
    const std::vector<Placed> detailsBefore = Layout(details.hwnd());
    const std::vector<Placed> logBefore = Layout(log.hwnd());
    const int closeWidth = Width(close), addressWidth = Width(address),
              toolbarWidth = Width(toolbar);

    for (int dpi : LargerDpis(base)) {
        SCOPED_TRACE(dpi);
        SendDpiChange(details.hwnd(), dpi, base);
        SendDpiChange(log.hwnd(), dpi, base);
        ExpectScaled(Width(close), closeWidth, dpi, base);
        ExpectScaled(Width(address), addressWidth, dpi, base);
        EXPECT_EQ(FontHeight(GetWindow(address, GW_CHILD)), ui::FontHeightForPoints(9, dpi));
        // The address fields still show three digits whole, in the fields' own
        // (possibly condensed) font.
        for (HWND field = GetWindow(address, GW_CHILD); field != nullptr;
             field = GetWindow(field, GW_HWNDNEXT)) {
            RECT client{};
            GetClientRect(field, &client);
            HDC dc = GetDC(field);
            const HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)));
            SIZE digits{};
            GetTextExtentPoint32W(dc, L"255", 3, &digits);
            SelectObject(dc, old);
            ReleaseDC(field, dc);
            EXPECT_LE(digits.cx, client.right - client.left);
        }
        ExpectScaled(Width(toolbar), toolbarWidth, dpi, base);
        EXPECT_EQ(
            IconWidth(reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0))),
            ui::ScaleForDpi(16, dpi));
        EXPECT_EQ(IconWidth(ListView_GetImageList(rows, LVSIL_SMALL)), ui::ScaleForDpi(16, dpi));
        EXPECT_EQ(FontHeight(rows), ui::FontHeightForPoints(9, dpi));

        SendDpiChange(details.hwnd(), base, dpi);
        SendDpiChange(log.hwnd(), base, dpi);
        ExpectSameLayout(Layout(details.hwnd()), detailsBefore);
        ExpectSameLayout(Layout(log.hwnd()), logBefore);
    }
}

TEST(DpiTest, AboutBoxIconIsLoadedAgainAtTheSizeForTheDpi) {
    CAboutDialog about;
    ASSERT_NE(about.Create(nullptr), nullptr);
    const HWND top = about.hwnd();
    const int base = about.dpi();
    HWND icon = nullptr;
    for (HWND child = GetWindow(top, GW_CHILD); child != nullptr && icon == nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            icon = child;
    ASSERT_NE(icon, nullptr);
    const std::vector<Placed> before = Layout(top);
    const int width = Width(icon);

    SendDpiChange(top, base * 2, base);
    EXPECT_EQ(Width(icon), ui::ScaleForDpi(width, base * 2, base));
    SendDpiChange(top, base, base * 2);
    ExpectSameLayout(Layout(top), before);
}
