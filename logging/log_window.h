// The "Operational Log" window (dialog 300): the rows of the operational log
// in a list view, with a toolbar to save them to a file and to clear them.
//
// The window belongs to the log thread, which does nothing but run it. Other
// threads show the window and clear it through synchronous window messages,
// which the system carries out on the log thread one at a time. Before the log
// thread has made the window, and after it has gone, those calls do nothing.
//
// Rows are not handed over one synchronous message each (a round trip between
// the threads costs more than everything else a row needs): AddRow copies the
// row into a queue under a lock and wakes the log thread with one posted
// message for all rows that come before it gets there. The log thread takes
// the queued rows in, in their order, before it answers any message to the
// list view or acts on a command, so a row is in the window for anyone who
// asks the window once AddRow has returned, and is ordered before a later
// clear or save. The list view holds no rows of its own (owner data): they live
// in rows_, which only the log thread touches, and the list view asks for
// their texts when it paints them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Any thread. Every row as "Save As..." writes it, one "time: text" line
    // each; empty before the log thread has made the window.
    std::wstring RowsText();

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
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    void OnDestroy() override;
    void OnDpiChanged(int dpi) override;

  private:
    struct Row {
        std::wstring time; // local time, "YYYY-MM-DD HH:MM:SS"
        common::LogLevel level;
        std::wstring text;
    };
    // The log thread: moves the queued rows into rows_ and the list view.
    void TakeInRows();
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    // Column widths. Each column's padding (and column 0's icon) is taken from
    // the system's own sizing of the first row after a start or a clear; after
    // that only new texts are measured, so the columns end up as the system
    // would size them to all rows.
    void FitColumnsToFirstRow(const Row& row);
    // Widens the columns that the rows from first on need more room in.
    void FitColumnsToRows(size_t first);
    // A text's width in the list view's font; INT_MAX when it cannot tell.
    int QuickWidth(const std::wstring& text) const;
    // Scrolls the last row into view; put off while the window is hidden.
    void ShowLastRow();
    void ClearRows();
    void SaveAs();
    // The log thread: the rows as they are saved.
    std::wstring TextOfRows();

    ui::ImageList images_;
    // Per column: what the system adds to a text's width; -1 until measured.
    int columnPadding_[2] = {-1, -1};
    int columnsDpi_ = ui::kDefaultDpi; // the DPI the paddings were measured at
    std::vector<Row> rows_;              // the log thread's only
    HDC measureDc_ = nullptr;            // memory DC holding the list view's font
    bool lastRowShown_ = true;           // false: a row came while hidden
    bool takingIn_ = false;              // TakeInRows is running (log thread)
    std::mutex queueMutex_;              // guards queued_ and wakePosted_
    std::vector<Row> queued_;            // rows logged and not yet taken in
    bool wakePosted_ = false;            // a wake-up message is on its way
    std::atomic<bool> anyQueued_{false}; // queued_ is not empty
    SavePathChooser chooser_;
    HANDLE created_ = nullptr; // manual-reset event, set once the window exists
};

// The body of the log thread: makes the window, runs its message loop until
// the window is destroyed, returns the thread's exit code (0).
DWORD RunLogWindowThread(CLogWindow& window);

} // namespace orva
