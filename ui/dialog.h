// Our dialog implementation base. Every window of the program comes from a dialog
// resource; a class per resource derives from DialogImpl and answers messages in
// plain C++: either the typed hooks, or HandleMessage itself for anything else.
//
// The C++ object is attached to its window once, at WM_INITDIALOG, through the
// creation parameter into DWLP_USER, and detached at WM_NCDESTROY. Messages that
// arrive before WM_INITDIALOG (WM_SETFONT and the creation messages) go to the
// system's dialog handling untouched.
//
// Each dialog follows its DPI. The top-level dialog that gets WM_DPICHANGED
// lays itself and every dialog of ours inside it (its pages) out again from
// their templates at the new DPI: the dialog font made again for it, each
// template control moved to its place and given that font, the resize maps
// taken again, and the window put where the system suggests. Then each dialog
// hears of it through OnDpiChanged, for what is its own (image lists, fonts
// of its own, labels fitted to their texts).
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ui/dpi.h"

namespace orva::ui {

// How one control follows the dialog's size: it moves and/or grows by the
// change of the dialog's client size since the resize map was taken.
enum ResizeFlags : unsigned {
    MoveX = 1,
    MoveY = 2,
    SizeX = 4,
    SizeY = 8,
};

struct ResizeEntry {
    int id;
    unsigned flags;
};

// Whether a resizable dialog paints around its controls (WS_CLIPCHILDREN).
// Forced, controls moved over each other do not flicker; but a group box is a
// child that does not paint its inside, so a dialog whose group boxes carry a
// check box on their caption line must leave it, and paint under them.
enum class ClipChildren {
    Force,
    Leave,
};

// The module whose resources the dialogs come from: the executable itself.
HINSTANCE ResourceInstance();

// An exception that reaches a window procedure of ours (a dialog's or a
// subclass's) must not unwind through the system's frames. The procedures catch
// everything and end here: the fatal-error path, std::terminate, whose handler
// (the crash handlers the program installs on each thread with windows) writes
// the crash dump and ends the process with exit code 1. what is the
// exception's text, or null when it was not a std::exception; a debugger sees it.
[[noreturn]] void WindowProcedureFailed(const char* what) noexcept;

class DialogImpl {
  public:
    explicit DialogImpl(int templateId) : templateId_(templateId) {}
    virtual ~DialogImpl();
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;

    // Runs the dialog modally; returns the value given to End, or -1 when the
    // window could not be created.
    INT_PTR DoModal(HWND owner);
    // Creates the dialog modeless (a top-level window when parent is null, else a
    // child dialog of parent). Returns the window, or null.
    HWND Create(HWND parent);

    // Ends a modal dialog with the result; destroys a modeless one, keeping the
    // result for result().
    void End(INT_PTR result);
    INT_PTR result() const { return result_; }

    // The window, or null before WM_INITDIALOG and after WM_NCDESTROY. Other
    // threads may read it (the log window is reached from every thread).
    HWND hwnd() const { return hwnd_.load(); }
    HWND Item(int id) const { return GetDlgItem(hwnd(), id); }
    int templateId() const { return templateId_; }

    // The size below which the user cannot shrink the dialog, once InitResizing ran.
    SIZE minTrackSize() const { return minTrack_; }

    // The DPI the dialog is laid out for.
    int dpi() const { return dpi_; }
    // Pixels at 96 DPI in pixels at the dialog's DPI.
    int Scale(int pixels) const { return ScaleForDpi(pixels, dpi_); }
    // The dialog's font at its DPI, which its template controls have.
    HFONT DialogFont() const;

  protected:
    // The message handler of the class. Returns true when the message was handled
    // and puts its answer into result (the base puts it where a dialog procedure
    // must: into DWLP_MSGRESULT, or as the return value for the few messages that
    // are answered that way). The base switches to the typed hooks below; a class
    // overrides this for other messages and calls the base for the rest.
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Return true to let the system set the focus to the first control.
    virtual bool OnInitDialog(HWND focus) { return true; }
    // WM_COMMAND: return true when handled.
    virtual bool OnCommand(int id, int code, HWND control) { return false; }
    // WM_NOTIFY: return true when handled, with the answer in result.
    virtual bool OnNotify(int id, NMHDR& header, LRESULT& result) { return false; }
    // WM_SIZE, after the resize map has been applied.
    virtual void OnSize(UINT type, int width, int height) {}
    // WM_CLOSE: return true when handled (the system's default sends IDCANCEL).
    virtual bool OnClose() { return false; }
    // WM_GETMINMAXINFO, after the minimum tracking size has been filled in.
    virtual void OnGetMinMaxInfo(MINMAXINFO& info) {}
    // WM_SYSCOMMAND: return true to keep the message from the default processing.
    virtual bool OnSysCommand(UINT command, LPARAM lParam) { return false; }
    virtual void OnDestroy() {}
    // The dialog has been laid out for a new DPI (its controls have their
    // template places and the dialog font again, and its size is final):
    // image lists, fonts of its own and fitted labels are made again here.
    virtual void OnDpiChanged(int dpi) {}

    // Gives the window's frame and taskbar button the icon resource id, at the
    // sizes for the dialog's DPI, loaded again when it changes.
    void SetWindowIcons(int iconId);

    // Takes the resize map against the dialog's current layout: each control's
    // place, the client size, and the window size as the minimum tracking size.
    // No size gripper is added. WS_CLIPCHILDREN is forced on the dialog unless
    // the dialog chooses to leave its style as the template has it (see
    // ClipChildren). Call from OnInitDialog.
    void InitResizing(std::span<const ResizeEntry> map, ClipChildren clip = ClipChildren::Force);

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void ApplyResizeMap(int width, int height);

    // The layout at a DPI. TakeLayout reads the template and pairs it with the
    // controls the dialog manager made from it (WM_INITDIALOG); LayOut places
    // them for dpi; ChangeDpi is the top-level dialog's WM_DPICHANGED.
    void TakeLayout();
    BaseUnits UnitsAt(int dpi, HFONT& made) const;
    void LayOut(int dpi);
    void FitToClient();
    void ChangeDpi(int dpi, const RECT* suggested);
    bool ScaledWindowSize(int dpi, SIZE& size) const;
    void LoadWindowIcons();

    struct Placed {
        ResizeEntry entry;
        RECT rect;    // in client coordinates, at the DPI the dialog is laid out for
        RECT created; // the same when the map was taken
    };

    const int templateId_;
    std::atomic<HWND> hwnd_{nullptr};
    bool modal_ = false;
    INT_PTR result_ = 0;
    std::vector<Placed> resizeMap_;
    bool resizing_ = false;
    SIZE initialClient_{};
    SIZE minTrack_{};
    SIZE createdClient_{};
    SIZE createdMinTrack_{};

    int dpi_ = kDefaultDpi;
    int createdDpi_ = kDefaultDpi;
    HFONT createdFont_ = nullptr; // the dialog manager's, at createdDpi_
    BaseUnits createdUnits_{};
    HFONT font_ = nullptr;        // ours, at any other DPI
    HFONT retiredFont_ = nullptr; // the one before, until the change is over
    std::optional<DialogTemplate> template_;
    std::vector<std::pair<HWND, DialogTemplate::Item>> templateControls_;
    // A control made of windows of its own (the IP address control's fields),
    // which neither follow its size nor get its font: as they were made.
    struct Part {
        HWND window;
        RECT rect; // in the control's client area
        HFONT font;
    };
    struct Composite {
        HWND control;
        SIZE client;
        std::vector<Part> parts;
    };
    std::vector<Composite> composites_;
    // How much larger than its template the user made the window, at dpi_.
    SIZE extra_{};
    bool changingDpi_ = false;
    int iconId_ = 0;
    HICON smallIcon_ = nullptr;
    HICON bigIcon_ = nullptr;
    std::vector<HICON> staticIcons_; // what the template's icon controls show, after a change
};

} // namespace orva::ui
