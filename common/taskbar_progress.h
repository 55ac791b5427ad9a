// A busy indicator on the taskbar for the long, synchronous jobs of the user
// interface (spooler restart, removals, driver installation): while an object
// lives, the taskbar button of the window's top-level window shows the
// indeterminate progress state. When the shell's taskbar object cannot be made
// (no COM on the thread, no shell), the object does nothing: the job still runs.
//
// Windows only. Use it on a thread that has initialised COM.
#pragma once

#include <windows.h>

struct ITaskbarList3;

namespace orva::common {

class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // True when the taskbar shows the indicator (the taskbar object was made
    // and took the state).
    bool Active() const { return taskbar_ != nullptr; }

private:
    HWND topLevel_ = nullptr;
    ITaskbarList3* taskbar_ = nullptr;
};

} // namespace orva::common
