// The indicator goes on the top-level window's button: that is the only one the
// taskbar shows, whichever page or child window started the job.
#include <windows.h>

#include <shobjidl.h>

#include "common/taskbar_progress.h"

namespace orva::common {

TaskbarProgress::TaskbarProgress(HWND window) {
    HWND topLevel = window != nullptr ? GetAncestor(window, GA_ROOT) : nullptr;
    if (topLevel == nullptr)
        return;
    // Fails without COM on the thread or without a shell; the job runs anyway.
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar))))
        return;
    if (FAILED(taskbar->HrInit()) ||
        FAILED(taskbar->SetProgressState(topLevel, TBPF_INDETERMINATE))) {
        taskbar->Release();
        return;
    }
    topLevel_ = topLevel;
    taskbar_ = taskbar;
}

TaskbarProgress::~TaskbarProgress() {
    if (taskbar_ == nullptr)
        return;
    taskbar_->SetProgressState(topLevel_, TBPF_NOPROGRESS);
    taskbar_->Release();
}

} // namespace orva::common
