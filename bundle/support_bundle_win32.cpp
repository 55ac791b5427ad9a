/*
 * Windows side of the bundle's machine hooks: it hands out the system driver interface and finds
 * the folder holding the running executable, which is where crash handlers write.
 */
#include "bundle/support_bundle.h"

#include <windows.h>

#include <vector>

namespace orva::bundle::detail {

common::IDriverSystem* MachineDriverSystem() {
    return &common::SystemDriverApi();
}

// Where the crash handlers write: beside the executable.
std::wstring ProgramFolder() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A return of 0 is a failure, and a length that reaches the buffer size means the path was cut
    // short; both give an empty folder.
    if (length == 0 || length >= path.size())
        return {};
    std::wstring folder(path.data(), length);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

} // namespace orva::bundle::detail
