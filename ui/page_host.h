// Pages in a tab control, and the pages themselves.
//
// The host keeps the tab control, the page windows in tab order and the current
// index, and switches pages as property sheets do: the page being left gets
// PSN_KILLACTIVE first and may refuse (a nonzero answer keeps it); the page
// being entered gets PSN_SETACTIVE just after it became current, before it is
// enabled and shown. Only the current page is enabled and visible.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"

namespace orva::ui {

class PageHost {
  public:
    PageHost() = default;
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Takes the tab control, and gives it WS_CLIPCHILDREN: the pages are its
    // children, and a tab that painted its whole client area under them would
    // flicker them at every size change. From then on the page keys of every
    // property sheet work in the tab's top-level dialog: Ctrl+Tab and
    // Ctrl+PgDn the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one
    // (see TranslatePageKey).
    void Attach(HWND tab);
    const TabControl& tab() const { return tab_; }

    // Appends the page: its window, a tab at the end whose text is the page
    // window's text and whose image is image, and the page placed into the
    // tab's display area.
    void AddPage(HWND page, int image);

    int Count() const { return static_cast<int>(pages_.size()); }
    int Current() const { return current_; }
    HWND Page(int index) const;

    // Makes page index current. When ask is set the current page is asked first
    // and may refuse. Returns false when nothing changed. A focus inside the
    // page being left moves to the tab control (the page is disabled, and
    // would take the focus with it).
    bool Select(int index, bool ask);

    // A key message on its way through the dialog manager of the tab's
    // top-level dialog: the page keys switch pages (wrapping around, under the
    // activation protocol; a page that refuses stays), and Tab and Shift+Tab
    // stop on the tab strip just before the current page's first control.
    // Returns true when the message was such a key and must go no further. The dialog's own loop
    // reaches this without help: IsDialogMessage hands each message to the
    // thread's message filter first, where the host listens.
    bool TranslatePageKey(const MSG& message);
    // Asks the current page whether it may be left (PSN_KILLACTIVE). No current
    // page counts as consent.
    bool CurrentPageConsents() const;
    // Places every page into the tab control's display area, after the tab
    // control changed its size.
    void LayoutPages() const;

    // TCN_SELCHANGING and TCN_SELCHANGE of the tab control; returns true when
    // the notification was the host's, with the dialog's answer in result.
    bool HandleNotify(const NMHDR& header, LRESULT& result);

  private:
    LRESULT SendPageNotify(HWND page, int code) const;
    bool TranslateTab(const MSG& message);

    TabControl tab_;
    std::vector<HWND> pages_;
    int current_ = -1;
};

// A page: a child dialog hosted by a PageHost. It paints a white background
// and answers the activation protocol through the two hooks.
class PageDialog : public DialogImpl {
  public:
    using DialogImpl::DialogImpl;

  protected:
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // The page became current (it is not yet visible).
    virtual void OnSetActive() {}
    // The page is about to be left; return true to stay on it.
    virtual bool OnKillActive() { return false; }
};

} // namespace orva::ui
