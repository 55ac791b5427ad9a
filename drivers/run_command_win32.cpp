#include "drivers/run_command.h"

#include <windows.h>

#include <string>

#include "common/exception.h"

namespace orva::common {

namespace {
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void Reset() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }

  private:
    HANDLE h_ = nullptr;
};
} // namespace

void RunCommand(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0))
        throw Win32Exception(GetLastError());
    // Only the write end goes to the child.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    startup.cb = sizeof startup;
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;

    std::wstring line = commandLine; // CreateProcessW may write into it
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        throw Win32Exception(GetLastError());
    Handle processHandle(process.hProcess), threadHandle(process.hThread);
    // Our copy of the write end must go, or the pipe never reports its end.
    writeEnd.Reset();

    // Drain while the child runs: a full pipe would block it forever.
    std::string output;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) || got == 0)
            break; // ERROR_BROKEN_PIPE: every writer has gone
        output.append(buffer, got);
    }
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode))
        throw Win32Exception(GetLastError());
    if (exitCode != 0)
        throw Exception(exitCode, output);
}

} // namespace orva::common
