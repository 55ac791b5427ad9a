// The Logs page (dialog 204): the driver's log files with sizes and times,
// kept current by a 3 s timer while the tab is the current page; open, clear,
// and save the folder as a ZIP archive (logging/log_folder.h).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/log_folder.h"
#include "ui/page_host.h"

namespace orva {

class CLogsPage : public ui::PageDialog {
public:
    // What the page hands to the shell: the save dialog, opening a file or
    // folder, and showing a saved archive in Explorer. Tests replace them.
    struct Shell {
        // The archive's path, or nothing when the user cancels.
        std::function<std::optional<std::wstring>(HWND owner, const std::wstring& proposed)> chooseArchive;
        std::function<void(HWND owner, const std::wstring& path)> open;
        std::function<void(const std::wstring& path)> showInExplorer;
    };
    static constexpr UINT_PTR kTimerId = 0xDEADBEEF;
    static constexpr UINT kTimerPeriodMs = 3000;

    // The driver's log folder, and the real shell.
    CLogsPage();
    CLogsPage(std::wstring folder, Shell shell);

    const std::wstring& folder() const { return folder_; }
    const std::vector<LogFileEntry>& files() const { return files_; }
    void Refresh();

protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnSetActive() override;
    bool OnKillActive() override;

private:
    void EnableControls(bool enable);
    void SaveLogs();
    void OpenRow(int row);

    std::wstring folder_;
    Shell shell_;
    std::vector<LogFileEntry> files_;
};

} // namespace orva
