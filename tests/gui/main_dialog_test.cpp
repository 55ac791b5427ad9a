// The main dialog, made modeless on the test's thread and driven by window
// messages: its tabs and pages, the page activation protocol, closing, the
// system menu and resizing.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "common/text.h"
#include "common/version.h"
#include "res/resource.h"
#include "tests/gui/keys.h"
#include "ui/subclass.h"

using namespace orva;

namespace {

// The page's own visible style: the dialog itself stays hidden in these tests
// (hiding a shown top-level window costs seconds under Wine without a window
// manager), so IsWindowVisible would say no for every page.
bool Shown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

class CountingLogger : public common::ILogger {
  public:
    void Show() override { ++shows; }
    void Log(common::LogLevel, std::wstring_view) override {}
    void Clear() override {}
    int shows = 0;
};

// What a page saw of the activation protocol.
struct PageEvent {
    int page;
    UINT code;
    bool visible; // the page's state when the notification arrived
    bool enabled;
    bool operator==(const PageEvent&) const = default;
};

void PrintTo(const PageEvent& e, std::ostream* os) {
    *os << "{page " << e.page
        << (e.code == static_cast<UINT>(PSN_SETACTIVE) ? " SETACTIVE" : " KILLACTIVE")
        << (e.visible ? " visible" : " hidden") << (e.enabled ? " enabled}" : " disabled}");
}

constexpr UINT kSet = static_cast<UINT>(PSN_SETACTIVE);
constexpr UINT kKill = static_cast<UINT>(PSN_KILLACTIVE);

// Sits on a page window, records the protocol's notifications and can refuse
// to let the page be left, as a page with unsaved input does.
class PageSpy : public ui::Subclass {
  public:
    PageSpy(int page, std::vector<PageEvent>& events, HWND tab)
        : page_(page), events_(events), tab_(tab) {}
    bool refuse = false;
    bool headerOk = true; // every notification came from the tab control 1039

  protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NOTIFY) {
            const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
            if (header.code == kSet || header.code == kKill) {
                headerOk = headerOk && header.hwndFrom == tab_ && header.idFrom == IDC_MAIN_TAB &&
                           wParam == IDC_MAIN_TAB;
                events_.push_back(
                    {page_, header.code, Shown(hwnd()), IsWindowEnabled(hwnd()) != FALSE});
                if (header.code == kKill && refuse)
                    return TRUE;
            }
        }
        return CallControl(message, wParam, lParam);
    }

  private:
    int page_;
    std::vector<PageEvent>& events_;
    HWND tab_;
};

class MainDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        dialog_ = std::make_unique<CMainDialog>(logger_, 0);
        ASSERT_NE(dialog_->Create(nullptr), nullptr);
        tab_ = GetDlgItem(hwnd(), IDC_MAIN_TAB);
        ASSERT_NE(tab_, nullptr);
        ASSERT_EQ(dialog_->pages().Count(), 4);
        for (int i = 0; i < 4; ++i) {
            spies_.push_back(std::make_unique<PageSpy>(i, events_, tab_));
            ASSERT_TRUE(spies_.back()->Attach(dialog_->pages().Page(i)));
        }
    }
    void TearDown() override {
        spies_.clear();
        dialog_.reset();
    }

    HWND hwnd() const { return dialog_->hwnd(); }
    HWND page(int i) const { return dialog_->pages().Page(i); }
    int selection() const { return static_cast<int>(SendMessageW(tab_, TCM_GETCURSEL, 0, 0)); }

    // What a click on tab i does: the tab control asks its parent with
    // TCN_SELCHANGING and, unless refused, selects and sends TCN_SELCHANGE.
    void ClickTab(int i) const {
        RECT rect{};
        ASSERT_TRUE(SendMessageW(tab_, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rect)));
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageW(tab_, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(tab_, WM_LBUTTONUP, 0, at);
    }

    // Only page i is visible and enabled.
    void ExpectOnlyPageShown(int shown) const {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Shown(page(i)), i == shown) << "page " << i;
            EXPECT_EQ(IsWindowEnabled(page(i)) != FALSE, i == shown) << "page " << i;
        }
    }

    std::shared_ptr<CountingLogger> logger_ = std::make_shared<CountingLogger>();
    std::unique_ptr<CMainDialog> dialog_;
    HWND tab_ = nullptr;
    std::vector<PageEvent> events_;
    std::vector<std::unique_ptr<PageSpy>> spies_;
};

TEST_F(MainDialogTest, FourTabsInOrderWithThePagesCaptionsAndIcons) {
    wchar_t caption[64] = {};
    GetWindowTextW(hwnd(), caption, 64);
    EXPECT_STREQ(caption, L"TM7xxGUtil");

    const wchar_t* const names[] = {L"Printers", L"Drivers", L"Settings", L"Logs"};
    ASSERT_EQ(SendMessageW(tab_, TCM_GETITEMCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = text;
        item.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(tab_, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)));
        EXPECT_STREQ(text, names[i]);
        EXPECT_EQ(item.iImage, i);
        // The pages live in the tab control and have no title bar of their own.
        EXPECT_EQ(GetParent(page(i)), tab_);
        EXPECT_EQ(GetWindowLongPtrW(page(i), GWL_STYLE) & WS_CAPTION, 0) << names[i];
    }
    const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tab_, TCM_GETIMAGELIST, 0, 0));
    EXPECT_EQ(ImageList_GetImageCount(images), 4);
    EXPECT_EQ(GetWindowLongPtrW(tab_, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, WS_EX_CONTROLPARENT);

    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(dialog_->pages().Current(), 0);
    ExpectOnlyPageShown(0);
}

TEST_F(MainDialogTest, SwitchingTabsLeavesAndEntersPagesInTurn) {
    int from = 0;
    for (int to : {1, 2, 3, 0}) {
        events_.clear();
        ClickTab(to);
        EXPECT_EQ(selection(), to);
        EXPECT_EQ(dialog_->pages().Current(), to);
        ExpectOnlyPageShown(to);
        // The page being left is asked while it is still shown; the new page
        // hears it is current before it is enabled and shown.
        const std::vector<PageEvent> expected = {{from, kKill, true, true},
                                                 {to, kSet, false, false}};
        EXPECT_EQ(events_, expected) << "switch " << from << " -> " << to;
        from = to;
    }
    for (const auto& spy : spies_)
        EXPECT_TRUE(spy->headerOk);
}

TEST_F(MainDialogTest, PageThatRefusesToBeLeftKeepsTabAndDialog) {
    ClickTab(1);
    spies_[1]->refuse = true;
    events_.clear();

    ClickTab(3);
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(dialog_->pages().Current(), 1);
    ExpectOnlyPageShown(1);
    EXPECT_EQ(events_, (std::vector<PageEvent>{{1, kKill, true, true}}));

    SendMessageW(hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(IsWindow(hwnd()));
    ExpectOnlyPageShown(1);

    spies_[1]->refuse = false;
    HWND window = hwnd();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(dialog_->result(), IDCANCEL);
}

TEST_F(MainDialogTest, PageKeysSwitchPagesUnderTheProtocolAndKeepTheFocus) {
    // The focus on the Printers page's list, as after a click on a tile.
    SendMessageW(hwnd(), WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(page(0), IDC_PRINTERS_LIST)), TRUE);
    ASSERT_TRUE(test::FocusInside(page(0)));

    struct Case {
        UINT key;
        unsigned modifiers;
        int expected;
    };
    const Case cases[] = {
        {VK_TAB, test::kCtrl, 1},                // next
        {VK_NEXT, test::kCtrl, 2},               // next
        {VK_TAB, test::kCtrl | test::kShift, 1}, // previous
        {VK_PRIOR, test::kCtrl, 0},              // previous
        {VK_PRIOR, test::kCtrl, 3},              // wraps to the last
        {VK_TAB, test::kCtrl, 0},                // and to the first
        {VK_TAB, test::kNoModifier, 0},          // plain Tab walks the controls
        {VK_TAB, test::kShift, 0},
    };
    for (const Case& c : cases) {
        const int from = dialog_->pages().Current();
        events_.clear();
        test::PressKey(hwnd(), c.key, c.modifiers);
        EXPECT_EQ(dialog_->pages().Current(), c.expected) << c.key << "/" << c.modifiers;
        EXPECT_EQ(selection(), c.expected);
        ExpectOnlyPageShown(c.expected);
        if (c.expected != from)
            EXPECT_EQ(events_, (std::vector<PageEvent>{{from, kKill, true, true},
                                                       {c.expected, kSet, false, false}}));
        else
            EXPECT_TRUE(events_.empty());
        // The focus never goes with a page that is hidden.
        EXPECT_TRUE(test::FocusInside(hwnd()));
        EXPECT_TRUE(IsWindowEnabled(GetFocus()));
    }

    // A page that refuses to be left stays, with the focus where it was.
    test::PressKey(hwnd(), VK_TAB, test::kCtrl);
    ASSERT_EQ(dialog_->pages().Current(), 1);
    spies_[1]->refuse = true;
    const HWND focus = GetFocus();
    events_.clear();
    test::PressKey(hwnd(), VK_TAB, test::kCtrl);
    EXPECT_EQ(dialog_->pages().Current(), 1);
    ExpectOnlyPageShown(1);
    EXPECT_EQ(events_, (std::vector<PageEvent>{{1, kKill, true, true}}));
    EXPECT_EQ(GetFocus(), focus);
}

TEST_F(MainDialogTest, TabStopsOnTheTabStripBeforeThePagesControls) {
    // The Printers page's tab stops: the list, "Refresh Info", "Restart Spooler".
    const HWND strip = tab_;
    const HWND list = GetDlgItem(page(0), IDC_PRINTERS_LIST);
    const HWND refresh = GetDlgItem(page(0), IDC_PRINTERS_REFRESH);
    const HWND restart = GetDlgItem(page(0), IDC_PRINTERS_RESTART_SPOOLER);
    SendMessageW(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(strip), TRUE);
    ASSERT_EQ(GetFocus(), strip);
    struct Step {
        unsigned modifiers;
        HWND expected;
    };
    const Step steps[] = {
        {test::kNoModifier, list},
        {test::kNoModifier, refresh},
        {test::kNoModifier, restart},
        {test::kNoModifier, strip}, // around the end: the strip again, not the list
        {test::kShift, restart},    // and back around
        {test::kShift, refresh},
        {test::kShift, list},
        {test::kShift, strip}, // out of the page's first control
    };
    for (const Step& step : steps) {
        test::PressKey(hwnd(), VK_TAB, step.modifiers);
        EXPECT_EQ(GetFocus(), step.expected) << (step.modifiers ? "Shift+Tab" : "Tab");
    }
    // The arrow keys on the strip change the page, as a click does.
    events_.clear();
    test::PressKey(hwnd(), VK_RIGHT);
    EXPECT_EQ(dialog_->pages().Current(), 1);
    EXPECT_EQ(GetFocus(), strip);
}

TEST_F(MainDialogTest, EscapeDoesNotClose) {
    MSG escape{hwnd(), WM_KEYDOWN, VK_ESCAPE, 0x00010001, 0, {}};
    IsDialogMessageW(hwnd(), &escape);
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_TRUE(events_.empty()); // nobody was even asked
}

TEST_F(MainDialogTest, SystemMenuShowsTheLogWindow) {
    wchar_t text[64] = {};
    ASSERT_GT(
        GetMenuStringW(GetSystemMenu(hwnd(), FALSE), IDM_SHOW_LOG_WINDOW, text, 64, MF_BYCOMMAND),
        0);
    EXPECT_STREQ(text, L"Show Log Window");
    SendMessageW(hwnd(), WM_SYSCOMMAND, IDM_SHOW_LOG_WINDOW, 0);
    EXPECT_EQ(logger_->shows, 1);
}

// What the About box showed, read by a timer inside its modal loop, which then
// closes it with OK.
struct AboutSeen {
    bool found = false;
    std::wstring version;
    std::wstring licences;
};
AboutSeen g_about;

void CALLBACK ReadAndCloseAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND about = FindWindowW(L"#32770", L"About TM7xx Support Utility");
    if (about == nullptr)
        return;
    KillTimer(nullptr, timer);
    wchar_t text[4096] = {};
    GetDlgItemTextW(about, IDC_ABOUT_VERSION, text, 4096);
    g_about.version = text;
    GetDlgItemTextW(about, IDC_ABOUT_LICENCES, text, 4096);
    g_about.licences = text;
    g_about.found = true;
    SendMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST_F(MainDialogTest, SystemMenuShowsTheAboutBox) {
    wchar_t text[64] = {};
    ASSERT_GT(GetMenuStringW(GetSystemMenu(hwnd(), FALSE), IDM_ABOUT, text, 64, MF_BYCOMMAND), 0);
    EXPECT_STREQ(text, L"About TM7xx Support Utility...");

    g_about = {};
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, ReadAndCloseAbout);
    SendMessageW(hwnd(), WM_SYSCOMMAND, IDM_ABOUT, 0); // returns when the box is closed
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_about.found);
    EXPECT_NE(g_about.version.find(L"Version " + common::FromUtf8(common::ProgramVersion())),
              std::wstring::npos)
        << g_about.version;
    EXPECT_NE(g_about.version.find(L"Built " + common::FromUtf8(common::ProgramBuildDate())),
              std::wstring::npos)
        << g_about.version;
    for (const wchar_t* shipped :
         {L"libstdc++", L"zlib", L"zint", L"{fmt}", L"DejaVu", L"THIRD-PARTY-NOTICES.txt"})
        EXPECT_NE(g_about.licences.find(shipped), std::wstring::npos) << shipped;
    EXPECT_TRUE(IsWindow(hwnd())); // the main window stays
}

TEST_F(MainDialogTest, CannotShrinkBelowInitialSizeAndPagesFollowTheTab) {
    RECT initial{};
    GetWindowRect(hwnd(), &initial);
    const int width = initial.right - initial.left;
    const int height = initial.bottom - initial.top;

    MINMAXINFO info{};
    SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, width);
    EXPECT_EQ(info.ptMinTrackSize.y, height);

    SetWindowPos(hwnd(), nullptr, 0, 0, width / 2, height / 2, SWP_NOMOVE | SWP_NOZORDER);
    RECT now{};
    GetWindowRect(hwnd(), &now);
    EXPECT_EQ(now.right - now.left, width);
    EXPECT_EQ(now.bottom - now.top, height);

    RECT tabBefore{};
    GetWindowRect(tab_, &tabBefore);
    SetWindowPos(hwnd(), nullptr, 0, 0, width + 200, height + 120, SWP_NOMOVE | SWP_NOZORDER);
    RECT tabAfter{};
    GetWindowRect(tab_, &tabAfter);
    EXPECT_EQ(tabAfter.right - tabAfter.left, tabBefore.right - tabBefore.left + 200);
    EXPECT_EQ(tabAfter.bottom - tabAfter.top, tabBefore.bottom - tabBefore.top + 120);

    // Both paint around their children: the dialog around the tab, the tab
    // around its pages.
    EXPECT_TRUE(GetWindowLongPtrW(hwnd(), GWL_STYLE) & WS_CLIPCHILDREN);
    EXPECT_TRUE(GetWindowLongPtrW(tab_, GWL_STYLE) & WS_CLIPCHILDREN);

    // Every page, shown or not, covers the tab's display area.
    RECT area{};
    GetClientRect(tab_, &area);
    SendMessageW(tab_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (int i = 0; i < 4; ++i) {
        RECT rect{};
        GetWindowRect(page(i), &rect);
        MapWindowPoints(nullptr, tab_, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_TRUE(EqualRect(&rect, &area)) << "page " << i << ": " << rect.left << "," << rect.top
                                             << " " << rect.right << "," << rect.bottom;
    }
}

} // namespace
