#include "tests/support/test_support.h"

namespace orva::test {

std::unique_ptr<sim::SimServer> StartUsbStandIn(sim::PrinterSimulator& sim) {
    return sim::StartPipeServer(sim, UniqueName("tm7xx-usb"));
}

} // namespace orva::test

#include <windows.h>

#include "common/text.h"

namespace orva::test {

// Two listening instances with small buffers, never read.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DeafStandIn::DeafStandIn() {
    endpoint_ = "\\\\.\\pipe\\" + UniqueName("tm7xx-deaf");
    const std::wstring path = common::FromUtf8(endpoint_);
    // Two instances of one pipe, each with 4096-byte buffers; the third handle stays -1.
    for (int i = 0; i < 2; ++i)
        handles_[i] = reinterpret_cast<intptr_t>(
            CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0, nullptr));
}

DeafStandIn::~DeafStandIn() {
    // A failed CreateNamedPipeW gives INVALID_HANDLE_VALUE, which is -1 as intptr_t, so both -1
    // and 0 are skipped.
    for (intptr_t h : handles_)
        if (h != -1 && h != 0)
            CloseHandle(reinterpret_cast<HANDLE>(h));
}

} // namespace orva::test
