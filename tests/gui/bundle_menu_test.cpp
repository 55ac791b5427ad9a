// "Save Support Bundle..." in the main dialog's system menu, under Wine: the
// chooser is offered the bundle's name, the bundle is written on another
// thread while the dialog keeps answering, and its steps are rows of the
// operational log. The bundle is left for check_bundle.py --check.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/main_dialog.h"
#include "common/text.h"
#include "res/resource.h"
#include "tests/bundle/bundle_machine.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
// The position of a command in the menu, or -1.
int MenuPosition(HMENU menu, UINT id) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (GetMenuItemID(menu, i) == id)
            return i;
    return -1;
}

// Runs the window thread's messages until the bundle is done (or 60 s).
bool PumpUntilDone(CMainDialog& dialog) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dialog.bundleSaver().Running() && std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    return !dialog.bundleSaver().Running();
}

} // namespace

TEST(BundleMenuTest, SystemMenuSavesTheBundleOffTheWindowThread) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    auto logger = std::make_shared<test::RecordingLogger>();
    CMainDialog dialog(logger, 0);
    ASSERT_NE(dialog.Create(nullptr), nullptr);

    // Beside "Show Log Window".
    HMENU menu = GetSystemMenu(dialog.hwnd(), FALSE);
    const int show = MenuPosition(menu, IDM_SHOW_LOG_WINDOW);
    ASSERT_GE(show, 0);
    EXPECT_EQ(MenuPosition(menu, IDM_SAVE_SUPPORT_BUNDLE), show + 1);
    wchar_t text[64] = {};
    GetMenuStringW(menu, IDM_SAVE_SUPPORT_BUNDLE, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"Save Support Bundle...");

    test::TempDir dir;
    test::BundleMachine machine(dir / "machine");
#ifdef TM7XX_BUNDLE_CHECK_DIR
    const std::filesystem::path target =
        std::filesystem::path(TM7XX_BUNDLE_CHECK_DIR) / "from-the-menu.zip";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::remove(target);
#else
    const std::filesystem::path target = dir / "from-the-menu.zip";
#endif
    // The common Save dialog is replaced (in the test prefix it never handed
    // control back), and is told the name the dialog would propose.
    std::wstring proposed;
    HWND owner = nullptr;
    dialog.bundleSaver().SetHooks(
        [&](HWND window, const std::wstring& name) {
            owner = window;
            proposed = name;
            return std::optional<std::wstring>(test::WidePath(target));
        },
        [&] { return machine.Sources(); });
    SendMessageW(dialog.hwnd(), WM_SYSCOMMAND, IDM_SAVE_SUPPORT_BUNDLE, 0);
    EXPECT_EQ(owner, dialog.hwnd());
    EXPECT_EQ(proposed.rfind(L"TM7xx_Support_BENCH-07_", 0), 0u) << common::ToUtf8(proposed);
    EXPECT_EQ(proposed.substr(proposed.size() - 5), L"Z.zip") << common::ToUtf8(proposed);
    // The command has returned; the bundle's end has not been handled yet,
    // since only this thread's message loop handles it.
    EXPECT_TRUE(dialog.bundleSaver().Running());
    // The dialog still answers while the bundle is written.
    DWORD_PTR answered = 0;
    EXPECT_NE(SendMessageTimeoutW(dialog.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answered), 0);
    ASSERT_TRUE(PumpUntilDone(dialog));

    std::ifstream file(target, std::ios::binary);
    char magic[2] = {};
    file.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "PK");
    const std::vector<test::LogRow> rows = logger->rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().level, common::LogLevel::Success) << common::ToUtf8(rows.back().text);
    EXPECT_NE(rows.back().text.find(L"[10/10] Writing the bundle: 12 files"), std::wstring::npos)
        << common::ToUtf8(rows.back().text);
    EXPECT_GE(logger->shows(), 1) << "the log window was not shown";
}
