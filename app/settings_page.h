// The Settings page (dialog 203): the driver's options as edits, check boxes
// and lists; "Save Settings" writes only what really changed and offers to
// restart the print spooler so that the driver reads the new values.
#pragma once

#include <windows.h>

#include <functional>

#include "settings/driver_settings.h"
#include "ui/form_controls.h"
#include "ui/label_fit.h"
#include "ui/page_host.h"

namespace orva {

class CSettingsPage : public ui::PageDialog {
  public:
    // Where the page loads and saves the record and how it restarts the
    // spooler (throws std::exception with the text to show on failure).
    struct Store {
        std::function<void(common::DriverSettings&)> load;
        std::function<bool(const common::DriverSettings&)> save;
        std::function<void()> restartSpooler;
    };

    // The registry, and the spooler through restartSpooler.
    explicit CSettingsPage(std::function<void()> restartSpooler);
    explicit CSettingsPage(Store store);

    const common::DriverSettings& loaded() const { return loaded_; }
    const common::DriverSettings& edited() const { return edited_; }

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnKillActive() override;
    void OnDestroy() override;
    void OnDpiChanged(int dpi) override;

  private:
    // "Enable Debug", the debug group's caption, in the heavy weight of the page's font.
    void MakeHeavyFont();
    void ApplyEnableDebug();
    void ReadControls();
    void SaveSettings();

    Store store_;
    common::DriverSettings loaded_;
    common::DriverSettings edited_;
    ui::NumEdit offsetX_, offsetY_;
    HFONT heavyFont_ = nullptr;
    // Labels whose text the page's font would cut ("Enable Debug" in the heavy font).
    ui::LabelFitter labels_;
};

} // namespace orva
