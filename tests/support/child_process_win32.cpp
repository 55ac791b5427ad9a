#include <windows.h>

#include "common/exception.h"
#include "common/text.h"
#include "tests/support/child_process.h"

namespace orva::test {

namespace {
// Quotes one word for CommandLineToArgvW.
std::wstring Quote(const std::wstring& w) {
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos)
        return w;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : w) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}
} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& outputFile)
    : output_(outputFile) {
    std::wstring exe = common::FromUtf8(program);
    for (wchar_t& c : exe)
        if (c == L'/')
            c = L'\\';
    std::wstring cmd = Quote(exe);
    for (const std::string& a : args)
        cmd += L" " + Quote(common::FromUtf8(a));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // Wine has been seen to refuse a process start now and then while other
    // Wine processes start (once in a fresh checkout's whole test run): a few
    // tries, and the reason in the output when all of them fail.
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi)) {
            error = 0;
            break;
        }
        error = GetLastError();
        Sleep(250);
    }
    if (error == 0) {
        CloseHandle(pi.hThread);
        handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
    } else {
        done_ = true;
        const std::string why = "CreateProcessW failed: " + common::SystemErrorText(error);
        DWORD written = 0;
        WriteFile(out, why.data(), static_cast<DWORD>(why.size()), &written, nullptr);
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
}

ChildProcess::~ChildProcess() {
    if (!done_)
        Kill();
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ChildProcess::Wait(uint32_t timeoutMs) {
    if (done_)
        return true;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    exitCode_ = static_cast<int>(code);
    done_ = true;
    return true;
}

// A console control event reaches every process of a console group; the
// tests have no group of their own to send it to.
bool ChildProcess::Interrupt() {
    return false;
}

void ChildProcess::Kill() {
    if (done_)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    TerminateProcess(h, 255);
    WaitForSingleObject(h, 5000);
    done_ = true;
    exitCode_ = -1;
}

} // namespace orva::test
