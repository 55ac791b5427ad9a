// The shipped programs start under Wine: a static import of an export that Wine
// (or an older Windows) lacks would stop them before their first line runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "common/text.h"
#include "tests/support/child_process.h"

namespace {
// Turns forward slashes into backslashes so a build path becomes a native Windows path; the copy
// taken by value is changed and returned.
std::wstring Backslashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Passed to EnumWindows through LPARAM: pid selects the child's windows, and found stays null
// until a visible one is seen.
struct FindWindowOf {
    DWORD pid;
    HWND found = nullptr;
};

// Returning FALSE stops the enumeration at the first visible top-level window of the process; TRUE
// goes on to the next window.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
    auto* f = reinterpret_cast<FindWindowOf*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == f->pid && IsWindowVisible(window)) {
        f->found = window;
        return FALSE;
    }
    return TRUE;
}
} // namespace

TEST(LoadTest, CommandLineToolStarts) {
    const orva::test::ChildResult r = orva::test::RunChild(TM7XX_CLI_PATH, {"--help"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Usage: tm7xx"), std::string::npos) << r.output;
}

TEST(LoadTest, DesktopUtilityStartsAndShowsItsWindow) {
    // Quoted so a space in the path does not split the command line; CreateProcessW may write to
    // this buffer, hence the mutable line.data().
    std::wstring line = L"\"" + Backslashes(orva::common::FromUtf8(TM7XX_GUI_PATH)) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    FindWindowOf f{pi.dwProcessId};
    // Stays STILL_ACTIVE unless the child ends, which tells the branch below whether a child
    // without a window is still running.
    DWORD exitCode = STILL_ACTIVE;
    // Up to 600 passes of a 50 ms wait, about 30 s: an early exit ends the loop with its exit
    // code, otherwise the windows are scanned again.
    for (int i = 0; i < 600 && f.found == nullptr; ++i) {
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi.hProcess, &exitCode);
            break;
        }
        EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&f));
    }
    EXPECT_NE(f.found, nullptr) << "TM7xxGUtil.exe ended with 0x" << std::hex << exitCode
                                << " before it showed a window";
    if (f.found != nullptr) {
        // WM_CLOSE lets the program close normally; a process not gone within 15 s is ended by
        // force.
        PostMessageW(f.found, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi.hProcess, 15000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 1);
    } else if (exitCode == STILL_ACTIVE) {
        TerminateProcess(pi.hProcess, 1);
    }
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
}

// The driver commands run against Wine's own spooler and an empty driver store.
TEST(LoadTest, SpoolerRestartAndDriversShowRunUnderWine) {
    const orva::test::ChildResult restart =
        orva::test::RunChild(TM7XX_CLI_PATH, {"spooler", "restart"});
    std::printf("%s", restart.output.c_str());
    EXPECT_EQ(restart.exitCode, 0) << restart.output;
    for (const char* row : {"Info    Initiating spooler restart", "Info    Connected to SCM",
                            "Success Spooler stopped", "Success Spooler started"})
        EXPECT_NE(restart.output.find(row), std::string::npos) << row;

    // A drvstore.dll in the current folder is not one the program loads.
    const std::wstring standIn = Backslashes(orva::common::FromUtf8(TM7XX_DRVSTORE_STANDIN_PATH));
    // FALSE lets the copy overwrite one left by an earlier run; the fetch error expected below
    // shows that a file in the working folder is not loaded.
    ASSERT_TRUE(CopyFileW(standIn.c_str(),
                          (std::filesystem::current_path() / "drvstore.dll").c_str(), FALSE))
        << GetLastError();
    const orva::test::ChildResult show = orva::test::RunChild(TM7XX_CLI_PATH, {"drivers", "show"});
    std::printf("%s", show.output.c_str());
    // drivers show reports the failed lookups as rows, yet still exits with 0.
    EXPECT_EQ(show.exitCode, 0) << show.output;
    // Wine has no drvstore.dll and none of the maker's drivers.
    EXPECT_NE(show.output.find("Error   Driver store fetch failed: Win32 error 0x7e"),
              std::string::npos);
    EXPECT_NE(show.output.find("System32 cache  Not found"), std::string::npos);
    EXPECT_NE(show.output.find("Spooler cache   Not found"), std::string::npos);
}
