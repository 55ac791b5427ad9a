/*
 * Drives the support bundle save from the main window. Start asks for a path through the
 * choosePath_ hook, marks the saver running, sets the taskbar button's progress and starts a
 * thread that writes the bundle. That thread reports progress only by storing progress_ and
 * posting one message per batch, then posts an end message when it is done. HandleMessage runs on
 * the window's thread and turns these messages into taskbar progress; on the end message it joins
 * the thread and clears the taskbar. running_ is touched only on the window's thread, and Start
 * refuses a second bundle until the end message arrives.
 */
#include "app/bundle_saver.h"

#include <shobjidl.h>

#include <memory>
#include <utility>

#include "logging/ui_logger.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {
// Posted by the bundle's thread to the window: progress is waiting in
// progress_ (coalesced), and the bundle is done.
constexpr UINT kBundleProgressMessage = WM_APP + 0x291;
constexpr UINT kBundleEndedMessage = WM_APP + 0x292;
// Progress is counted in thousandths: step 2 of 4 at fraction 0.5 is (2 + 0.5) × 1000 / 4 = 625.
constexpr uint32_t kProgressScale = 1000;

// The default path hook is the Save dialog, filtered to ZIP files, with "zip" as the extension to
// add.
std::optional<std::wstring> AskBundlePath(HWND owner, const std::wstring& proposed) {
    return ui::AskSaveFilePath(owner, L"Zip Files (*.zip)\0*.zip\0", L"zip", proposed);
}
} // namespace

CBundleSaver::CBundleSaver(common::LoggerPtr logger)
    : logger_(std::move(logger)), choosePath_(AskBundlePath),
      makeSources_(bundle::MachineBundleSources) {}

CBundleSaver::~CBundleSaver() {
    // Waits for a bundle that is still being written, so the thread never outlives the object it
    // captures as this.
    if (thread_.joinable())
        thread_.join();
    ClearTaskbar();
}

void CBundleSaver::SetHooks(ChoosePath choosePath, MakeSources makeSources) {
    if (choosePath)
        choosePath_ = std::move(choosePath);
    if (makeSources)
        makeSources_ = std::move(makeSources);
}

void CBundleSaver::Start(HWND window) {
    if (running_)
        return;
    bundle::BundleSources sources = makeSources_();
    bundle::BundleOptions options;
    // The proposed name needs the machine name; with no machine source that name is empty.
    const std::wstring machine = sources.machine ? sources.machine().machineName : L"";
    const std::optional<std::wstring> path =
        choosePath_(window, bundle::ProposedBundleName(machine, options.now));
    // A cancelled dialog or an empty path starts nothing and leaves the saver idle.
    if (!path || path->empty())
        return;
    // The operational log of this run is what the log window holds.
    if (auto ui = std::dynamic_pointer_cast<UiLogger>(logger_); ui && !sources.operationalLog)
        sources.operationalLog = [ui] { return ui->window().RowsText(); };

    window_ = window;
    running_ = true;
    progress_ = 0;
    progressPosted_ = false;
    // The taskbar object is made at most once per bundle and released by ClearTaskbar. If it
    // cannot be made or initialised, the bundle is still written, only without taskbar progress.
    if (taskbar_ == nullptr) {
        ITaskbarList3* taskbar = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar)))) {
            if (SUCCEEDED(taskbar->HrInit()))
                taskbar_ = taskbar;
            else
                taskbar->Release();
        }
    }
    if (taskbar_ != nullptr)
        taskbar_->SetProgressState(GetAncestor(window, GA_ROOT), TBPF_NORMAL);
    logger_->Show();

    // The thread gets its own copies of the path, the sources and the options; only the logger and
    // the progress fields are reached through this.
    thread_ = std::thread([this, window, target = *path, sources = std::move(sources), options] {
        const bundle::BundleProgress progress = [this, window](size_t step, size_t steps,
                                                               double fraction) {
            progress_ =
                static_cast<uint32_t>((double(step) + fraction) * kProgressScale / double(steps));
            // exchange lets one message stand for every update until HandleMessage clears the
            // flag, so a fast writer cannot flood the queue; the window then reads the latest
            // value.
            if (!progressPosted_.exchange(true))
                PostMessageW(window, kBundleProgressMessage, 0, 0);
        };
        const bundle::BundleResult result =
            bundle::WriteSupportBundle(target, sources, options, logger_, progress);
        // wParam is 1 only when the bundle was written and no part of it failed.
        PostMessageW(window, kBundleEndedMessage, result.written && result.failures.empty(), 0);
    });
}

bool CBundleSaver::HandleMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == kBundleProgressMessage) {
        // The flag is cleared before progress_ is read, so an update stored after this point posts
        // a fresh message.
        progressPosted_ = false;
        if (taskbar_ != nullptr && running_)
            taskbar_->SetProgressValue(GetAncestor(window_, GA_ROOT), progress_, kProgressScale);
        return true;
    }
    if (message == kBundleEndedMessage) {
        // The end message is the thread's last act, so this join does not wait for further work.
        if (thread_.joinable())
            thread_.join();
        running_ = false;
        ClearTaskbar();
        // The rows say what went wrong; the window is already shown, bring it
        // forward again in case the user went elsewhere.
        if (wParam == 0)
            logger_->Show();
        return true;
    }
    return false;
}

void CBundleSaver::ClearTaskbar() {
    if (taskbar_ == nullptr)
        return;
    // The window may be gone by the time of destruction; its taskbar state is reset only while it
    // still exists.
    if (window_ != nullptr && IsWindow(window_))
        taskbar_->SetProgressState(GetAncestor(window_, GA_ROOT), TBPF_NOPROGRESS);
    taskbar_->Release();
    taskbar_ = nullptr;
}

} // namespace orva
