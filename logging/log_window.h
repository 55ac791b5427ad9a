// The "Operational Log" window (dialog 300): the rows of the operational log
// in a list view, with a toolbar to save them to a file and to clear them.
//
// The window belongs to the log thread, which does nothing but run it. Other
// threads add rows, show the window and clear it through synchronous window
// messages, which the system carries out on the log thread one at a time; there
// is no lock. Before the log thread has made the window, and after it has gone,
// those calls do nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "ui/controls.h"
#include "ui/dialog.h"

namespace orva {

// wParam and lParam of the WM_CLOSE that destroys the log window instead of
// hiding it (sent once, at exit).
constexpr WPARAM kLogWindowDestroyW = 0x1234;
constexpr LPARAM kLogWindowDestroyL = 0x5678;

class CLogWindow : public ui::DialogImpl {
public:
    CLogWindow();
    ~CLogWindow() override;

    // Any thread. Appends a row: local time, the level's icon, the text.
    void AddRow(common::LogLevel level, std::wstring_view text);
    // Any thread. Shows and activates the window, restoring it when minimised.
    void ShowWindowNow();
    // Any thread. Deletes every row.
    void DeleteRows();

    // The log thread: creates the window (hidden, without owner) unless it exists.
    bool CreateHidden();
    // Any thread: waits until the log thread has made the window. Start-up does
    // not wait; the tests do, so that their first row is not dropped.
    bool WaitCreated(DWORD timeoutMs) const;

    // Asks where "Save As..." writes; empty for Cancel. The common save dialog
    // unless replaced (the tests answer without a dialog).
    using SavePathChooser = std::function<std::optional<std::wstring>(HWND owner)>;
    void SetSavePathChooser(SavePathChooser chooser) { chooser_ = std::move(chooser); }

    // The toolbar and list view images: the four levels, "Save As...", "Clear Log".
    HIMAGELIST images() const { return images_.handle(); }

protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;

private:
    struct RowRequest {
        common::LogLevel level;
        std::wstring_view text;
    };
    // The log thread's side of AddRow.
    void InsertRow(const RowRequest& row);
    // Widens the columns that the new row's texts need more room in. Only the
    // new texts are measured: each column's padding (and column 0's icon) is
    // taken from the system's own sizing of the first row after a start or a
    // clear, so the columns end up as the system would size them to all rows.
    void FitColumnsTo(const std::wstring (&texts)[2]);
    void ClearRows();
    void SaveAs();

    ui::ImageList images_;
    HICON smallIcon_ = nullptr, bigIcon_ = nullptr; // the application's, for the frame
    // Per column: what the system adds to a text's width; -1 until measured.
    int columnPadding_[2] = {-1, -1};
    SavePathChooser chooser_;
    HANDLE created_ = nullptr; // manual-reset event, set once the window exists
};

// The body of the log thread: makes the window, runs its message loop until
// the window is destroyed, returns the thread's exit code (0).
DWORD RunLogWindowThread(CLogWindow& window);

} // namespace orva
