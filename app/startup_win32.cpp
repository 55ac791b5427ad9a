#include "app/startup.h"

#include "app/app_module.h"
#include "app/main_dialog.h"
#include "logging/crash_dump.h"

namespace orva {

namespace {
// WM_COPYGLOBALDATA, which the shell's drag and drop sends along with
// WM_DROPFILES; the SDK headers do not name it.
constexpr UINT kCopyGlobalData = 0x0049;
} // namespace

bool EnablePrivilege(const wchar_t* name) {
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    if (process == nullptr)
        return false;
    bool enabled = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
            // AdjustTokenPrivileges succeeds even when the token lacks the
            // privilege; only the last error tells.
            SetLastError(ERROR_SUCCESS);
            enabled = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr,
                                            nullptr) &&
                      GetLastError() != ERROR_NOT_ALL_ASSIGNED;
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return enabled;
}

void AllowDroppedFiles() {
    ChangeWindowMessageFilter(WM_DROPFILES, MSGFLT_ADD);
    ChangeWindowMessageFilter(WM_COPYDATA, MSGFLT_ADD);
    ChangeWindowMessageFilter(kCopyGlobalData, MSGFLT_ADD);
}

int RunTm7xxGUtil(HINSTANCE instance) {
    EnablePrivilege(L"SeLoadDriverPrivilege");
    EnablePrivilege(L"SeDebugPrivilege");
    AllowDroppedFiles();
    common::InstallProcessCrashHandlers();
    common::ThreadCrashHandlers mainThreadHandlers = common::InstallThreadCrashHandlers();
    {
        TmAppModule module(instance);
        module.StartLogThread();
        {
            CMainDialog dialog(module.logger(), 0);
            dialog.DoModal(GetActiveWindow());
        }
    }
    common::RestoreThreadCrashHandlers(mainThreadHandlers);
    common::RestoreProcessCrashHandlers();
    return 0;
}

} // namespace orva
