/*
 * Holds the platform-independent parts of PrinterSync: the busy error's message, the name built
 * from a key, and move and destruction, which hand over or give back the one handle. A moved-from
 * object holds -1, so its Release does nothing.
 */
#include "comms/printer_sync.h"

#include <fmt/xchar.h>

namespace orva {

PrinterBusyError::PrinterBusyError(uint32_t code, uint32_t waitedMs)
    : common::Exception(code, fmt::format("The printer is busy with another conversation (its "
                                          "lock stayed taken for {} ms)",
                                          waitedMs)) {}

std::wstring PrinterSync::ObjectName(std::wstring_view key) {
    return fmt::format(L"Global\\ORVA.Tm7xxSync.{}", key);
}

PrinterSync::PrinterSync(PrinterSync&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

PrinterSync& PrinterSync::operator=(PrinterSync&& other) noexcept {
    if (this != &other) {
        // The object's own lock is given back first, so that assigning over a held lock does not
        // keep it taken.
        Release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

PrinterSync::~PrinterSync() { Release(); }

} // namespace orva
