// The operational log: the application module's log thread with its window,
// rows from several threads, hiding and showing, clearing, the saved file and
// the exit request. Everything is driven by window messages from the test's
// thread, as the program's other threads do.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app_module.h"
#include "common/text.h"
#include "res/resource.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"

using namespace orva;
using common::LogLevel;

namespace {

// One list view row as read back: column 0's text, the item's image index and column 1's text. The
// tests expect the image index to equal the row's LogLevel cast to int.
struct Row {
    std::wstring time;
    int image;
    std::wstring text;
};

// Compares the text with the shape one character at a time: where the shape has '0' any digit is
// accepted, and elsewhere the character must match exactly. So "12:34:56 1234-56-78" fails at
// index 2, where ':' stands in place of a digit.
bool IsTimeStamp(const std::wstring& text) {
    // "YYYY-MM-DD HH:MM:SS"
    static const wchar_t shape[] = L"0000-00-00 00:00:00";
    // The length check comes first, so the loop below never reads past the 19 characters of the
    // shape.
    if (text.size() != 19)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == L'0' ? !iswdigit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

// Each test gets a fresh TmAppModule on the test program's own module handle. The log thread is
// not started in SetUp, so a test can log before the window exists or install a save path chooser
// before the window is made.
class LogWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { module_ = std::make_unique<TmAppModule>(GetModuleHandleW(nullptr)); }

    void StartLogWindow() {
        ASSERT_TRUE(module_->StartLogThread());
        // The log thread creates the window, and every helper below reads it through hwnd(), so
        // the test waits up to ten seconds for it to exist.
        ASSERT_TRUE(window().WaitCreated(10000));
    }

    CLogWindow& window() const { return module_->uiLogger().window(); }
    HWND hwnd() const { return window().hwnd(); }
    // Looked up anew on each call, so it follows whatever window hwnd() returns at that moment.
    ui::ListView list() const { return ui::ListView(GetDlgItem(hwnd(), IDC_LOG_LIST)); }

    // Reads every item, in list order, with messages sent from the test's thread that the log
    // thread answers.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        const ui::ListView view = list();
        for (int i = 0; i < view.ItemCount(); ++i)
            rows.push_back({view.ItemText(i, 0), view.ItemImage(i), view.ItemText(i, 1)});
        return rows;
    }

    // Keeps only the message column, for comparisons that ignore times and images.
    static std::vector<std::wstring> Texts(const std::vector<Row>& rows) {
        std::vector<std::wstring> texts;
        for (const Row& row : rows)
            texts.push_back(row.text);
        return texts;
    }

    std::unique_ptr<TmAppModule> module_;
};

// Before StartLogThread there is no window: the first row is lost and Show has nothing to act on.
// Only the row logged after the window exists reaches the list.
TEST_F(LogWindowTest, RowLoggedBeforeTheWindowExistsIsDropped) {
    module_->logger()->Log(LogLevel::Error, L"nobody sees this");
    module_->logger()->Show(); // nothing to show yet; must not fail either
    StartLogWindow();
    module_->logger()->Log(LogLevel::Info, L"first row");
    EXPECT_EQ(Texts(Rows()), std::vector<std::wstring>{L"first row"});
    EXPECT_FALSE(IsWindowVisible(hwnd())); // rows do not show the window
}

TEST_F(LogWindowTest, WindowAsBuilt) {
    StartLogWindow();
    wchar_t caption[64] = {};
    GetWindowTextW(hwnd(), caption, 64);
    EXPECT_STREQ(caption, L"Operational Log");
    EXPECT_FALSE(IsWindowVisible(hwnd()));
    // With no owner and WS_EX_APPWINDOW, the log window is a top-level window with its own taskbar
    // button.
    EXPECT_EQ(GetWindow(hwnd(), GW_OWNER), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
    // The application's icon, small and large.
    EXPECT_NE(SendMessageW(hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_NE(SendMessageW(hwnd(), WM_GETICON, ICON_BIG, 0), 0);

    // Six images: the toolbar buttons use 4 and 5, and the tests expect rows to use their level
    // values as indexes, 0 to 3 for the levels they log.
    EXPECT_EQ(ImageList_GetImageCount(window().images()), 6);
    const ui::Toolbar toolbar(GetDlgItem(hwnd(), IDC_LOG_TOOLBAR));
    ASSERT_EQ(toolbar.ButtonCount(), 2);
    struct Expected {
        int command;
        int image;
        const wchar_t* text;
    };
    // Per button, in toolbar order: the command it sends, its image index and its text.
    const Expected buttons[] = {{ID_LOG_SAVE, 4, L"Save As..."}, {ID_LOG_CLEAR, 5, L"Clear Log"}};
    for (int i = 0; i < 2; ++i) {
        const TBBUTTON button = toolbar.Button(i);
        EXPECT_EQ(button.idCommand, buttons[i].command);
        EXPECT_EQ(button.iBitmap, buttons[i].image);
        EXPECT_TRUE(button.fsState & TBSTATE_ENABLED);
        EXPECT_EQ(toolbar.ButtonText(buttons[i].command), buttons[i].text);
    }

    const HWND listWindow = list().hwnd();
    // The list view shares the window's image list, so a row's image index and a button's image
    // index refer to the same list.
    EXPECT_EQ(
        reinterpret_cast<HIMAGELIST>(SendMessageW(listWindow, LVM_GETIMAGELIST, LVSIL_SMALL, 0)),
        window().images());
    const DWORD styles =
        static_cast<DWORD>(SendMessageW(listWindow, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    const DWORD wanted =
        LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
    // Only the wanted bits are checked; other extended styles may also be set.
    EXPECT_EQ(styles & wanted, wanted);
    const wchar_t* const columns[] = {L"Time", L"Message"};
    for (int i = 0; i < 2; ++i) {
        wchar_t text[32] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 32;
        ASSERT_TRUE(SendMessageW(listWindow, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(text, columns[i]);
    }
}

// Four threads log 40 rows each, 160 in all, at level (t + r) % 4: thread 2's row 3 is logged at
// level 1. The threads are joined before the list is read, so every row has been logged by then.
TEST_F(LogWindowTest, RowsFromSeveralThreadsKeepTheirLevelsTextsAndOrder) {
    StartLogWindow();
    constexpr int kThreads = 4;
    constexpr int kRows = 40;
    std::vector<std::thread> threads;
    common::LoggerPtr logger = module_->logger();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([logger, t] {
            for (int r = 0; r < kRows; ++r)
                logger->Log(static_cast<LogLevel>((t + r) % 4),
                            L"thread " + std::to_wstring(t) + L" row " + std::to_wstring(r));
        });
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kRows));
    // operator[] starts each thread's counter at 0. Each row from thread t must carry the next r,
    // so the rows of one thread keep their order even where threads interleave.
    std::map<int, int> nextRow; // per thread: rows appear in the order logged
    for (const Row& row : rows) {
        int t = -1, r = -1;
        // A row that does not parse into both numbers stops the test and prints its text.
        ASSERT_EQ(swscanf(row.text.c_str(), L"thread %d row %d", &t, &r), 2) << row.text;
        EXPECT_EQ(r, nextRow[t]++) << row.text;
        EXPECT_EQ(row.image, (t + r) % 4) << row.text;
        EXPECT_TRUE(IsTimeStamp(row.time)) << row.time;
    }
    // Together with the total of 160 checked above, each thread reaching 40 means no row was lost
    // or repeated.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(nextRow[t], kRows);
}

TEST_F(LogWindowTest, CloseHidesAndShowBringsBackEveryRow) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    logger->Log(LogLevel::Info, L"one");
    logger->Log(LogLevel::Warning, L"two");
    logger->Show();
    EXPECT_TRUE(IsWindowVisible(hwnd()));

    // WM_CLOSE with both parameters zero only hides the window. The exit request, which sends
    // WM_CLOSE with 0x1234 and 0x5678, destroys it instead.
    SendMessageW(hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(IsWindow(hwnd()));
    EXPECT_FALSE(IsWindowVisible(hwnd()));
    // A row logged while the window is hidden still goes into the list and is there when the
    // window is shown again.
    logger->Log(LogLevel::Success, L"three, while hidden");

    logger->Show();
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    const std::vector<Row> rows = Rows();
    EXPECT_EQ(Texts(rows), (std::vector<std::wstring>{L"one", L"two", L"three, while hidden"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].image, static_cast<int>(LogLevel::Success));
}

// The last row is in view: at once while the window is shown, and when it is
// shown after rows came while it was hidden.
TEST_F(LogWindowTest, TheLastRowIsScrolledIntoView) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    const HWND view = list().hwnd();
    // True only when there are more rows than fit on a page, the list is scrolled (top above 0)
    // and the last index lies within the page. With 200 rows and 20 per page, top must be 180 or
    // more, because 199 < top + 20.
    auto lastRowInView = [view] {
        const auto count = static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0));
        const auto top = static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0));
        const auto perPage = static_cast<int>(SendMessageW(view, LVM_GETCOUNTPERPAGE, 0, 0));
        return count > perPage && top > 0 && count - 1 < top + perPage;
    };
    for (int i = 0; i < 200; ++i)
        logger->Log(LogLevel::Info, L"hidden row " + std::to_wstring(i));
    logger->Show();
    EXPECT_TRUE(lastRowInView());

    // Making item 0 visible scrolls the list back to the top, so the next check proves that the
    // new row scrolled it down again.
    SendMessageW(view, LVM_ENSUREVISIBLE, 0, FALSE); // the user scrolls to the top
    ASSERT_EQ(SendMessageW(view, LVM_GETTOPINDEX, 0, 0), 0);
    logger->Log(LogLevel::Error, L"a row while shown");
    EXPECT_TRUE(lastRowInView());
}

TEST_F(LogWindowTest, ShowRestoresAMinimisedWindow) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    logger->Show();
    // Show is then called on a window that is shown but minimised, and it must restore the window,
    // not only keep it visible.
    ShowWindow(hwnd(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(hwnd()));
    logger->Show();
    EXPECT_FALSE(IsIconic(hwnd()));
    EXPECT_TRUE(IsWindowVisible(hwnd()));
}

TEST_F(LogWindowTest, ClearFromTheLoggerAndFromTheToolbar) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    logger->Log(LogLevel::Info, L"a");
    logger->Log(LogLevel::Info, L"b");
    logger->Clear();
    EXPECT_EQ(list().ItemCount(), 0);
    logger->Log(LogLevel::Info, L"c");
    // The toolbar's Clear Log button, sent as the WM_COMMAND that the button would send, with
    // notification code 0.
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(ID_LOG_CLEAR, 0), 0);
    EXPECT_EQ(list().ItemCount(), 0);
}

namespace {

// Texts the log window's list view measures, counted on the log thread: a
// string width is one text, a column sized to its contents is every row.
std::atomic<HWND> g_measuredList{nullptr};
// Atomic because the hook increments it on the log thread while the test's thread reads it.
std::atomic<long> g_measuredTexts{0};

// Runs on the log thread before each sent message reaches a window procedure, and counts only
// messages to the watched list. Each LVM_GETSTRINGWIDTHW adds one, and an auto-sizing
// LVM_SETCOLUMNWIDTH adds the current item count, so auto-sizing over 2,001 rows adds 2,001.
LRESULT CALLBACK CountMeasuredTexts(int code, WPARAM wParam, LPARAM lParam) {
    const auto& call = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call.hwnd == g_measuredList.load()) {
        if (call.message == LVM_GETSTRINGWIDTHW)
            g_measuredTexts += 1;
        // Read as a signed short, because LVSCW_AUTOSIZE is -1 and LVSCW_AUTOSIZE_USEHEADER is -2
        // in the low word.
        const auto width = static_cast<short>(LOWORD(call.lParam));
        if (call.message == LVM_SETCOLUMNWIDTH &&
            (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER))
            g_measuredTexts += static_cast<long>(SendMessageW(call.hwnd, LVM_GETITEMCOUNT, 0, 0));
    }
    // The hook only observes; every message is passed on unchanged.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

// Each row costs what the first did: only its own texts are measured, whatever
// the number of rows before it.
TEST_F(LogWindowTest, ARowAfterThousandsOfRowsMeasuresNoMoreThanTheFirst) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    g_measuredList = list().hwnd();
    // A thread-specific hook on the thread that owns the window. The module handle can be null
    // because the procedure lives in this process and the hook is not global.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountMeasuredTexts, nullptr,
                                   GetWindowThreadProcessId(hwnd(), nullptr));
    ASSERT_NE(hook, nullptr);
    // Asking the list view anything makes the log thread take in the rows
    // logged so far: the count is then the one row's, not a batch's.
    const ui::ListView view = list();
    // The first ItemCount makes the log thread take in any earlier rows, so they are not counted.
    // The second makes it take in the one new row, so the difference is that row's measurements
    // alone.
    auto measuredBy = [&logger, &view](const std::wstring& text) {
        view.ItemCount();
        const long before = g_measuredTexts.load();
        logger->Log(LogLevel::Info, text);
        view.ItemCount();
        return g_measuredTexts.load() - before;
    };
    const long first = measuredBy(L"the first row");
    for (int i = 0; i < 2000; ++i)
        logger->Log(LogLevel::Info, L"row " + std::to_wstring(i));
    // This row is wider than any before it. A window that sized its column over all rows here
    // would add about 2,002 to the count.
    const long later = measuredBy(L"a row after 2,000 rows, wider than any before it");
    // Unhooked and cleared before the checks, so no later list is counted.
    UnhookWindowsHookEx(hook);
    g_measuredList = nullptr;
    EXPECT_GT(later, 0) << "the row's texts are measured";
    EXPECT_LE(later, first);
}

// The columns look as if sized to all their rows: as wide as the widest text,
// whichever row brought it, and back to the new rows' widths after a clear.
TEST_F(LogWindowTest, ColumnsAreAsWideAsTheirWidestText) {
    StartLogWindow();
    common::LoggerPtr logger = module_->logger();
    const ui::ListView view = list();
    auto widths = [&view] { return std::pair{view.ColumnWidth(0), view.ColumnWidth(1)}; };
    // Has the list view size both columns over every row and records the result. It then puts back
    // the window's own widths, so the check does not change what it checks.
    auto autoSized = [&view, &widths] {
        // The system's sizing over every row, undone again afterwards.
        const auto kept = widths();
        SendMessageW(view.hwnd(), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
        SendMessageW(view.hwnd(), LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(LVSCW_AUTOSIZE, 0));
        const auto sized = widths();
        view.SetColumnWidth(0, kept.first);
        view.SetColumnWidth(1, kept.second);
        return sized;
    };
    for (const wchar_t* text :
         {L"short", L"a considerably longer row of the operational log", L"mid-sized row", L"x"})
        logger->Log(LogLevel::Warning, text);
    // Wider than the longest text alone, since the column also holds its margins.
    EXPECT_GT(widths().second,
              view.StringWidth(L"a considerably longer row of the operational log"));
    EXPECT_EQ(widths(), autoSized());

    // After a clear the widths follow only the new rows, so the message column shrinks below the
    // long text's width.
    logger->Clear();
    logger->Log(LogLevel::Info, L"after the clear");
    const auto afterClear = widths();
    EXPECT_EQ(afterClear, autoSized());
    EXPECT_LT(afterClear.second,
              view.StringWidth(L"a considerably longer row of the operational log"));
}

// The file's bytes, as a person would write them down: the byte order mark,
// then each row as UTF-16LE "time: text\n".
std::string ExpectedFile(const std::vector<std::pair<std::wstring, std::wstring>>& rows) {
    // FF FE is the UTF-16 little-endian byte order mark. Each character goes low byte first: L'A'
    // (0x0041) becomes 0x41, 0x00. A row ends with "\n" alone, with no carriage return.
    std::string bytes = "\xFF\xFE";
    auto put = [&bytes](const std::wstring& text) {
        for (wchar_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
        }
    };
    for (const auto& [time, text] : rows) {
        put(time);
        put(L": ");
        put(text);
        put(L"\n");
    }
    return bytes;
}

std::string ReadAll(const std::filesystem::path& path) {
    // Binary mode, so no bytes are translated; a file that does not exist reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(LogWindowTest, SaveAsWritesEveryRowAndReportsIt) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "saved.log";
    int asked = 0;
    // Set before the window starts. The chooser counts its calls, checks that the log window owns
    // the dialog, and always answers with the same path.
    window().SetSavePathChooser([&](HWND owner) -> std::optional<std::wstring> {
        ++asked;
        EXPECT_EQ(owner, hwnd());
        return test::WidePath(file);
    });
    StartLogWindow();

    // An empty log asks nothing and writes nothing.
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(ID_LOG_SAVE, 0), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    // One short row, and one far longer than any row the list view shows.
    std::wstring longText;
    // Segments are added until the text has at least 6,000 characters. The é and € check that
    // characters above 0x7F are written as their UTF-16 units.
    for (int i = 0; longText.size() < 6000; ++i)
        longText += L"segment " + std::to_wstring(i) + L" \u00e9\u20ac ";
    module_->logger()->Log(LogLevel::Success, L"Spooler started");
    module_->logger()->Log(LogLevel::Error, longText);
    const std::vector<Row> before = Rows();
    ASSERT_EQ(before.size(), 2u);

    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(ID_LOG_SAVE, 0), 0);
    EXPECT_EQ(asked, 1);
    // The file must hold the full long text, not what the list returns. Each time is taken from
    // the list's first column.
    EXPECT_EQ(ReadAll(file),
              ExpectedFile({{before[0].time, L"Spooler started"}, {before[1].time, longText}}));

    // Saving adds an Info row giving the count and the path. The count is 2, the rows that existed
    // before the report.
    const std::vector<Row> after = Rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].image, static_cast<int>(LogLevel::Info));
    EXPECT_EQ(after[2].text, L"Saved 2 log entries to " + test::WidePath(file));
}

TEST_F(LogWindowTest, CancelledSaveWritesNothing) {
    // An empty optional is a cancelled chooser: no file is written and no report row is added.
    window().SetSavePathChooser([](HWND) { return std::optional<std::wstring>(); });
    StartLogWindow();
    module_->logger()->Log(LogLevel::Info, L"row");
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(ID_LOG_SAVE, 0), 0);
    EXPECT_EQ(Texts(Rows()), std::vector<std::wstring>{L"row"});
}

TEST_F(LogWindowTest, ExitRequestDestroysTheWindowAndEndsTheThread) {
    StartLogWindow();
    HWND window = hwnd();
    // WM_CLOSE with these exact parameters is the exit request. SendMessage returns only after the
    // window is gone and hwnd() is null.
    SendMessageW(window, WM_CLOSE, 0x1234, 0x5678);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(hwnd(), nullptr);
    ASSERT_EQ(WaitForSingleObject(module_->logThread(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts non-zero, so a failed GetExitCodeThread cannot pass as exit code 0.
    DWORD code = 1;
    GetExitCodeThread(module_->logThread(), &code);
    EXPECT_EQ(code, 0u);
    // Rows after the end go nowhere, without harm.
    module_->logger()->Log(LogLevel::Info, L"after the end");
}

TEST_F(LogWindowTest, ModuleTeardownEndsTheLogThread) {
    StartLogWindow();
    HWND window = hwnd();
    HANDLE thread = nullptr;
    // A copy with SYNCHRONIZE rights stays waitable, whatever the module does with its own handle
    // when it is destroyed.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), module_->logThread(), GetCurrentProcess(),
                                &thread, SYNCHRONIZE, FALSE, 0));
    module_.reset(); // posts the exit request and waits (at most 1000 ms) for the thread
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(IsWindow(window));
    CloseHandle(thread);
}

} // namespace
