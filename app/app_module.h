// The application module: COM and the common controls for the main thread,
// the one operational log, and the thread that runs the log's window.
#pragma once

#include <windows.h>

#include <memory>

#include "common/logger.h"
#include "logging/ui_logger.h"

namespace orva {

class TmAppModule {
public:
    explicit TmAppModule(HINSTANCE instance);
    // Asks the log window to destroy itself, waits at most 1000 ms for the log
    // thread, then uninitialises COM and releases the logger.
    ~TmAppModule();
    TmAppModule(const TmAppModule&) = delete;
    TmAppModule& operator=(const TmAppModule&) = delete;

    // Starts the log thread, which makes the (hidden) log window and runs it.
    bool StartLogThread();

    HINSTANCE instance() const { return instance_; }
    common::LoggerPtr logger() const { return logger_; }
    UiLogger& uiLogger() const { return *logger_; }
    HANDLE logThread() const { return logThread_; }

private:
    static DWORD WINAPI LogThreadMain(void* module);

    HINSTANCE instance_;
    bool comInitialised_ = false;
    std::shared_ptr<UiLogger> logger_;
    HANDLE logThread_ = nullptr;
};

} // namespace orva
