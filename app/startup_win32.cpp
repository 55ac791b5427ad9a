#include "app/startup.h"

#include <shlobj.h>

#include <filesystem>

#include "app/app_module.h"
#include "app/main_dialog.h"
#include "comms/trace_setting.h"
#include "logging/crash_dump.h"
#include "settings/utility_settings.h"

namespace orva {

namespace {
// WM_COPYGLOBALDATA, which the shell's drag and drop sends along with
// WM_DROPFILES; the SDK headers do not name it.
constexpr UINT kCopyGlobalData = 0x0049;
// The user's local application data folder; empty when the shell cannot say.
std::filesystem::path LocalAppDataFolder() {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)))
        folder = path;
    CoTaskMemFree(path);
    return folder;
}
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
        // Every transport the program opens goes through OpenPrinterComms,
        // which records into the process trace while one is set.
        common::UtilitySettings utility;
        common::Load(utility);
        const auto trace =
            common::StartTraceFromSetting(utility, LocalAppDataFolder(), *module.logger());
        {
            CMainDialog dialog(module.logger(), 0);
            dialog.DoModal(GetActiveWindow());
        }
        common::SetProcessConversationTrace(nullptr);
    }
    common::RestoreThreadCrashHandlers(mainThreadHandlers);
    common::RestoreProcessCrashHandlers();
    return 0;
}

} // namespace orva
