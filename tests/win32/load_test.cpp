// The shipped programs start under Wine: a static import of an export that Wine
// (or an older Windows) lacks would stop them before their first line runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/text.h"
#include "tests/support/child_process.h"

namespace {
std::wstring Backslashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

struct FindWindowOf {
    DWORD pid;
    HWND found = nullptr;
};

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
    std::wstring line = L"\"" + Backslashes(orva::common::FromUtf8(TM7XX_GUI_PATH)) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    FindWindowOf f{pi.dwProcessId};
    DWORD exitCode = STILL_ACTIVE;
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
        PostMessageW(f.found, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi.hProcess, 15000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 1);
    } else if (exitCode == STILL_ACTIVE) {
        TerminateProcess(pi.hProcess, 1);
    }
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
}
