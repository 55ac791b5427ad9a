// The Logs page on its own, over a temporary log folder: the rows, the
// summary, the refresh timer while the page is current, Open and double
// click, Clear Logs, and Save Logs with the chooser replaced and the real
// "Save Error" box answered.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "app/logs_page.h"
#include "common/text.h"
#include "res/resource.h"
#include "tests/gui/message_boxes.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"

using namespace orva;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders and writes exactly size bytes, so the sizes the page shows can be
// predicted.
void WriteSize(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'l');
}

class LogsPageTest : public ::testing::Test {
  protected:
    // The page's shell actions are replaced. chooseArchive records the proposed name and returns
    // chosen_, where an empty value acts as a cancel. open and showInExplorer only record their
    // paths.
    void Open(const fs::path& folder) {
        CLogsPage::Shell shell;
        shell.chooseArchive = [this](HWND,
                                     const std::wstring& proposed) -> std::optional<std::wstring> {
            proposed_ = proposed;
            return chosen_;
        };
        shell.open = [this](HWND, const std::wstring& path) { opened_.push_back(path); };
        shell.showInExplorer = [this](const std::wstring& path) { shown_.push_back(path); };
        page_ = std::make_unique<CLogsPage>(test::WidePath(folder), std::move(shell));
        // Created as a child of the test's page parent; the fixture keeps the page until TearDown.
        ASSERT_NE(page_->Create(parent_.hwnd()), nullptr);
        EnableWindow(hwnd(), TRUE);
    }
    void TearDown() override { page_.reset(); }
    HWND hwnd() const { return page_->hwnd(); }
    HWND list() const { return GetDlgItem(hwnd(), IDC_LOGS_LIST); }
    ui::ListView view() const { return ui::ListView(list()); }
    int Rows() const { return view().ItemCount(); }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(hwnd(), id)) != FALSE; }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (int i = 0; i < Rows(); ++i)
            names.push_back(view().ItemText(i, 0));
        return names;
    }
    // Builds the NM_DBLCLK notification that the list sends its parent for the given row, and
    // delivers it straight to the page.
    void DoubleClick(int row) {
        NMITEMACTIVATE activate{};
        activate.hdr.hwndFrom = list();
        activate.hdr.idFrom = IDC_LOGS_LIST;
        activate.hdr.code = NM_DBLCLK;
        activate.iItem = row;
        SendMessageW(hwnd(), WM_NOTIFY, IDC_LOGS_LIST, reinterpret_cast<LPARAM>(&activate));
    }

    test::TempDir dir_;
    test::PageParent parent_;
    std::unique_ptr<CLogsPage> page_;
    std::optional<std::wstring> chosen_;
    std::wstring proposed_;
    std::vector<std::wstring> opened_, shown_;
};

TEST_F(LogsPageTest, RowsSummaryAndColumns) {
    const fs::path root = dir_ / "ORVA";
    WriteSize(root / "b.log", 1000);
    WriteSize(root / "sub" / "a.log", 1100);
    Open(root);
    EXPECT_EQ(test::ItemText(hwnd(), IDC_LOGS_FOLDER), test::WidePath(root));
    EXPECT_TRUE(IsDlgButtonChecked(hwnd(), IDC_LOGS_SHOW_AFTER_SAVE));
    // Activating the page returns 0 and fills the list, which is read only after this.
    EXPECT_EQ(test::SendPageNotify(hwnd(), PSN_SETACTIVE), 0);

    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.log", L"b.log"}));
    EXPECT_EQ(view().ItemText(0, 1), L"1100");
    EXPECT_EQ(view().ItemText(1, 1), L"1000");
    // Column 3 must hold the modified time in the shape the pattern gives.
    EXPECT_TRUE(std::regex_match(common::ToUtf8(view().ItemText(1, 3)),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << common::ToUtf8(view().ItemText(1, 3));
    EXPECT_EQ(test::ItemText(hwnd(), IDC_LOGS_SUMMARY), L"Files: 2,  Total Size: 2 kb");
    for (int id : {IDC_LOGS_CLEAR, IDC_LOGS_SAVE, IDC_LOGS_SHOW_AFTER_SAVE, IDC_LOGS_LIST})
        EXPECT_TRUE(Enabled(id)) << id;
    const HWND header = ListView_GetHeader(list());
    ASSERT_EQ(Header_GetItemCount(header), 4);
    const wchar_t* titles[] = {L"Filename", L"Size", L"Created", L"Modified"};
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        Header_GetItem(header, i, &item);
        EXPECT_STREQ(text, titles[i]);
    }
    const DWORD ex = ListView_GetExtendedListViewStyle(list());
    EXPECT_EQ(ex &
                  (LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
              static_cast<DWORD>(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                                 LVS_EX_GRIDLINES));
}

// The refresh runs only while the page is active. A new file and a removed file must show within
// one timer period plus 1.5 seconds of pumping.
TEST_F(LogsPageTest, TheTimerKeepsTheListCurrentOnlyWhileThePageIsCurrent) {
    const fs::path root = dir_ / "ORVA";
    WriteSize(root / "b.log", 10);
    Open(root);
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    ASSERT_EQ(Rows(), 1);
    WriteSize(root / "a.log", 10);
    fs::remove(root / "b.log");
    // Within one timer period: the new file is appended, the deleted one goes.
    EXPECT_TRUE(test::PumpUntil(CLogsPage::kTimerPeriodMs + 1500,
                                [&] { return Names() == std::vector<std::wstring>{L"a.log"}; }));
    EXPECT_EQ(test::SendPageNotify(hwnd(), PSN_KILLACTIVE), 0);
    // KillTimer returns FALSE only if the timer no longer exists, so the page stopped it on
    // PSN_KILLACTIVE.
    EXPECT_FALSE(KillTimer(hwnd(), CLogsPage::kTimerId)) << "the timer was still running";
}

TEST_F(LogsPageTest, ColumnsKeepTheirTitlesWhenTheFolderBecomesEmpty) {
    WriteSize(dir_ / "a.log", 10);
    Open(dir_.path());
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    ASSERT_EQ(Rows(), 1);
    fs::remove(dir_ / "a.log");
    test::SendPageNotify(hwnd(), PSN_SETACTIVE); // the refresh the timer makes
    ASSERT_EQ(Rows(), 0);
    // Each title with the header's margins on both sides.
    const wchar_t* const titles[] = {L"Filename", L"Size", L"Created", L"Modified"};
    // With no row left to size by, each column must still fit its title plus 12.
    for (int column = 0; column < 4; ++column)
        EXPECT_GE(view().ColumnWidth(column), view().StringWidth(titles[column]) + 12)
            << titles[column];
}

// A folder that does not exist disables all four controls. A page over an empty folder reports
// zero files and zero size, and Save stays disabled.
TEST_F(LogsPageTest, MissingOrEmptyFolderDisablesTheList) {
    Open(dir_ / "absent");
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    EXPECT_EQ(Rows(), 0);
    for (int id : {IDC_LOGS_CLEAR, IDC_LOGS_SAVE, IDC_LOGS_SHOW_AFTER_SAVE, IDC_LOGS_LIST})
        EXPECT_FALSE(Enabled(id)) << id;
    // The first page is destroyed before a second one is opened in the same fixture.
    page_.reset();
    fs::create_directories(dir_ / "empty");
    Open(dir_ / "empty");
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    EXPECT_EQ(test::ItemText(hwnd(), IDC_LOGS_SUMMARY), L"Files: 0,  Total Size: 0 kb");
    EXPECT_FALSE(Enabled(IDC_LOGS_SAVE));
}

TEST_F(LogsPageTest, OpenDoubleClickAndClear) {
    const fs::path root = dir_ / "ORVA";
    WriteSize(root / "top.log", 10);
    WriteSize(root / "sub" / "deep.log", 10);
    Open(root);
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    // The Open button opens the folder itself through the replaced shell.
    test::Click(hwnd(), IDC_LOGS_OPEN);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], test::WidePath(root));

    ASSERT_EQ(Names(), (std::vector<std::wstring>{L"deep.log", L"top.log"}));
    // Rows are sorted by name, so row 1 is top.log, which is opened by its full path inside the
    // folder.
    DoubleClick(1);
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[1], test::WidePath(root / "top.log"));
    DoubleClick(0); // in a subfolder: its joined path does not exist
    EXPECT_EQ(opened_.size(), 2u);

    // Clear Logs removes both files and the subfolder but keeps the folder itself.
    test::Click(hwnd(), IDC_LOGS_CLEAR);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(LogsPageTest, SaveWritesTheArchiveAndShowsIt) {
    const fs::path root = dir_ / "ORVA";
    WriteSize(root / "a.log", 5000);
    Open(root);
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    chosen_ = test::WidePath(dir_ / "saved.zip");
    // The chooser gets a proposed name matching the pattern, and the chosen path receives the
    // archive. The check box starts checked, so that path is also shown.
    test::Click(hwnd(), IDC_LOGS_SAVE);
    EXPECT_TRUE(std::regex_match(common::ToUtf8(proposed_),
                                 std::regex(R"(Tm7xx_Logs_\d\d-\d\d-\d{4}_\d\d-\d\d-\d\d\.zip)")))
        << common::ToUtf8(proposed_);
    EXPECT_TRUE(fs::exists(dir_ / "saved.zip"));
    EXPECT_EQ(shown_, std::vector<std::wstring>{*chosen_});

    // Cancel does nothing; without the check box nothing is shown.
    chosen_.reset();
    // A cleared chooser acts as a cancel. The next click unchecks the box, so the following
    // archive is written but not shown.
    test::Click(hwnd(), IDC_LOGS_SAVE);
    test::Click(hwnd(), IDC_LOGS_SHOW_AFTER_SAVE);
    chosen_ = test::WidePath(dir_ / "again.zip");
    test::Click(hwnd(), IDC_LOGS_SAVE);
    EXPECT_TRUE(fs::exists(dir_ / "again.zip"));
    EXPECT_EQ(shown_.size(), 1u);
}

// Two failing targets: a folder that does not exist, and a log file held open with no sharing so
// that opening it again fails. Each must bring up the Save Error box with its text and error icon,
// and leave no target and nothing shown.
TEST_F(LogsPageTest, FailedSaveShowsSaveErrorAndLeavesNothing) {
    const fs::path root = dir_ / "ORVA";
    WriteSize(root / "a.log", 5000);
    Open(root);
    test::SendPageNotify(hwnd(), PSN_SETACTIVE);
    struct Case {
        const char* what;
        fs::path target;
        DWORD holdShare; // the log file is held open with this sharing, unless ~0
    };
    const Case cases[] = {
        {"folder that does not exist", dir_ / "nowhere" / "x.zip", ~0u},
        {"file held open exclusively", dir_ / "x.zip", 0},
    };
    for (const Case& c : cases) {
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.holdShare != ~0u)
            held = CreateFileW((root / "a.log").c_str(), GENERIC_READ | GENERIC_WRITE, c.holdShare,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        chosen_ = test::WidePath(c.target);
        // Answers the Save Error box with OK when it appears, and records every box seen.
        test::BoxAnswerer boxes({{L"Save Error", IDOK}});
        test::Click(hwnd(), IDC_LOGS_SAVE);
        const auto seen = boxes.seen();
        // The handle is closed before the checks, so a failing ASSERT does not leave the file held
        // for the next case.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].text, L"Save logs failed.") << c.what;
        EXPECT_TRUE(seen[0].errorIcon) << c.what;
        EXPECT_FALSE(fs::exists(c.target)) << c.what;
        EXPECT_TRUE(shown_.empty()) << c.what;
    }
    // dir_ must contain only the log folder, with no archive or temporary file left by either
    // failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "only the log folder: no temporary file left";
}

} // namespace
