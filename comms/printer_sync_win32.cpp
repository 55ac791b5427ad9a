/*
 * Implements PrinterSync on Windows with a named auto-reset event created signalled. A successful
 * wait both acquires the event and resets it, and Release sets it again to let the next waiter
 * through. The event is created with the access rules in kSecurity.
 */
#include <windows.h>

#include <sddl.h>

#include "common/exception.h"
#include "comms/printer_sync.h"

namespace orva {

namespace {
// Local system and administrators: full access; authenticated users: wait on the
// event (SYNCHRONIZE) and set it (EVENT_MODIFY_STATE).
constexpr wchar_t kSecurity[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100002;;;AU)";

class SecurityDescriptor {
public:
    SecurityDescriptor() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSecurity, SDDL_REVISION_1,
                                                                  &sd_, nullptr))
            throw common::Win32Exception(GetLastError());
    }
    // Frees the descriptor that the conversion allocated.
    ~SecurityDescriptor() { LocalFree(sd_); }
    PSECURITY_DESCRIPTOR get() const { return sd_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
};
} // namespace

PrinterSync::PrinterSync(std::wstring_view key, uint32_t timeoutMs, common::IClock&)
    : handle_(-1) {
    const std::wstring name = ObjectName(key);
    SecurityDescriptor sd;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    // When the event already exists this opens it in its current state; the initial TRUE only
    // applies to whoever creates it.
    HANDLE event = CreateEventW(&sa, FALSE, TRUE, name.c_str());
    if (event == nullptr)
        throw common::Win32Exception(GetLastError());
    DWORD wait = WaitForSingleObject(event, timeoutMs);
    if (wait == WAIT_TIMEOUT) {
        CloseHandle(event);
        throw PrinterBusyError(WAIT_TIMEOUT, timeoutMs);
    }
    // Any result other than success or timeout closes the handle and throws with the last error.
    if (wait != WAIT_OBJECT_0) {
        const DWORD code = GetLastError();
        CloseHandle(event);
        throw common::Win32Exception(code);
    }
    handle_ = reinterpret_cast<intptr_t>(event);
}

void PrinterSync::Release() noexcept {
    if (handle_ == -1)
        return;
    HANDLE event = reinterpret_cast<HANDLE>(handle_);
    // Set before closing, while this handle still keeps the event alive; once the last handle
    // closes, the next creator starts it signalled again.
    SetEvent(event);
    CloseHandle(event);
    handle_ = -1;
}

} // namespace orva
