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
#include "common/exception.h"

namespace orva {

// The lock stayed taken for the whole wait: another conversation (this program,
// the utility, another technician's session) holds the printer. The same words
// on every platform; the code is the platform's time-out code.
class PrinterBusyError : public common::Exception {
public:
    PrinterBusyError(uint32_t code, uint32_t waitedMs);
};

class PrinterSync {
public:
    // Acquires within timeoutMs; throws PrinterBusyError when the wait runs out
    // and Win32Exception when the lock cannot be made. Either way the caller
    // does not hold the lock.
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
