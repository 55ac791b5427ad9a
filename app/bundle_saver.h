// "Save Support Bundle..." in the main dialog's system menu: a Save dialog
// proposing TM7xx_Support_<machine>_<UTC time>.zip, then the bundle written on
// a thread of its own, its progress on the taskbar button and its steps in the
// operational log (which is shown when it starts).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "bundle/support_bundle.h"
#include "common/logger.h"

struct ITaskbarList3;

namespace orva {

class CBundleSaver {
  public:
    // Where the bundle goes: the Save dialog, given the proposed name, unless
    // replaced; empty for Cancel.
    using ChoosePath =
        std::function<std::optional<std::wstring>(HWND owner, const std::wstring& proposed)>;
    // Where its parts come from: the machine's own unless replaced.
    using MakeSources = std::function<bundle::BundleSources()>;

    explicit CBundleSaver(common::LoggerPtr logger);
    ~CBundleSaver();
    CBundleSaver(const CBundleSaver&) = delete;
    CBundleSaver& operator=(const CBundleSaver&) = delete;

    void SetHooks(ChoosePath choosePath, MakeSources makeSources);

    // Asks where and starts writing; the window (the main dialog) receives the
    // progress and end messages. Does nothing while a bundle is being written.
    void Start(HWND window);
    // The window procedure hands every message here first: true when it was
    // the saver's own.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool Running() const { return running_; }

  private:
    void ClearTaskbar();

    common::LoggerPtr logger_;
    ChoosePath choosePath_;
    MakeSources makeSources_;
    HWND window_ = nullptr;
    std::thread thread_;
    bool running_ = false;              // the user-interface thread's view
    std::atomic<uint32_t> progress_{0}; // thousandths of the whole
    std::atomic<bool> progressPosted_{false};
    ITaskbarList3* taskbar_ = nullptr;
};

} // namespace orva
