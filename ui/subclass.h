// Subclassing of one control window through comctl32's SetWindowSubclass, so
// that a control can take a few messages of its own before the control's class
// sees them. The object is the subclass's reference data; nothing is looked up.
#pragma once

#include <windows.h>

namespace orva::ui {

class Subclass {
  public:
    Subclass() = default;
    virtual ~Subclass() { Detach(); }
    Subclass(const Subclass&) = delete;
    Subclass& operator=(const Subclass&) = delete;

    // Puts the subclass on the window; false when it is on one already or the
    // system refuses.
    bool Attach(HWND window);
    // Takes it off again (also done when the window is destroyed).
    void Detach();
    HWND hwnd() const { return hwnd_; }

  protected:
    // The subclass's handler; the base passes everything to the control.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        return CallControl(message, wParam, lParam);
    }
    // The control's own handling (the next subclass down, then the class).
    LRESULT CallControl(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    HWND hwnd_ = nullptr;
};

} // namespace orva::ui
