// The cross-process printer lock. Every conversation that writes to a printer
// holds it for that printer's key, across all processes that use the same name.
// Windows: an auto-reset named event "Global\ORVA.Tm7xxSync.{key}" (signalled =
// free). POSIX: an advisory lock on a file named after the same text, which the
// kernel releases if its holder dies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace orva {

class PrinterSync {
public:
    // Acquires within timeoutMs or throws Win32Exception; the caller then does
    // not hold the lock.
    PrinterSync(std::wstring_view key, uint32_t timeoutMs,
                common::IClock& clock = common::SystemClock());
    ~PrinterSync();
    PrinterSync(PrinterSync&& other) noexcept;
    PrinterSync& operator=(PrinterSync&& other) noexcept;
    PrinterSync(const PrinterSync&) = delete;
    PrinterSync& operator=(const PrinterSync&) = delete;

    // "Global\ORVA.Tm7xxSync.{key}"
    static std::wstring ObjectName(std::wstring_view key);

#if !defined(_WIN32)
    // The lock file for a key: the object name made safe for one file name in the
    // lock folder ($TM7XX_LOCK_DIR, else $XDG_RUNTIME_DIR/tm7xx, else /tmp/tm7xx-locks).
    static std::string LockFileName(std::wstring_view key);
    static std::string LockFolder();
#endif

private:
    void Release() noexcept;
    intptr_t handle_;
};

} // namespace orva
