// The spooler's driver and job lists, read with the two-call pattern into one
// buffer that owns the records and their strings. Windows only.
#pragma once

#include <windows.h>

#include <winspool.h>

#include <cstdlib>
#include <string>

namespace orva::common {

template <class Record, DWORD Level> class CSpoolerList {
  public:
    ~CSpoolerList() { std::free(buffer_); }
    CSpoolerList(const CSpoolerList&) = delete;
    CSpoolerList& operator=(const CSpoolerList&) = delete;

    const Record* Records() const { return reinterpret_cast<const Record*>(buffer_); }
    DWORD Count() const { return count_; }
    DWORD Size() const { return size_; }
    const Record* begin() const { return Records(); }
    const Record* end() const { return Records() + count_; }

    // A string of a record: used only when it lies inside the buffer, and read
    // up to its NUL but never past the buffer's end.
    std::wstring Text(const wchar_t* text) const {
        const auto* start = reinterpret_cast<const BYTE*>(text);
        if (text == nullptr || start < buffer_ || start >= buffer_ + size_)
            return {};
        const size_t room = static_cast<size_t>(buffer_ + size_ - start) / sizeof(wchar_t);
        size_t n = 0;
        while (n < room && text[n] != L'\0')
            ++n;
        return std::wstring(text, n);
    }

  protected:
    CSpoolerList() = default;
    // call(buffer, size, needed, returned) is the spooler's enumeration.
    template <class Call> void Fill(Call call) {
        DWORD needed = 0, returned = 0;
        if (call(nullptr, 0, &needed, &returned) || needed == 0 ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return;
        const DWORD allocated = needed;
        BYTE* buffer = static_cast<BYTE*>(std::calloc(allocated, 1));
        if (buffer == nullptr)
            return;
        if (!call(buffer, allocated, &needed, &returned) || returned == 0) {
            std::free(buffer);
            return;
        }
        buffer_ = buffer;
        size_ = allocated;
        count_ = returned;
    }

  private:
    BYTE* buffer_ = nullptr;
    DWORD count_ = 0;
    DWORD size_ = 0;
};

// EnumPrinterDriversW(local server, default environment, level 8).
class CPrinterDrivers : public CSpoolerList<DRIVER_INFO_8W, 8> {
  public:
    CPrinterDrivers();
};

// EnumJobsW(printer, first job, job count, level 2).
class CPrintJobs : public CSpoolerList<JOB_INFO_2W, 2> {
  public:
    CPrintJobs(HANDLE printer, DWORD firstJob, DWORD jobCount);
};

// The maker's driver: its hardware id (read inside the list's buffer) is a
// model-table row's.
bool IsSupportedSpoolerDriver(const DRIVER_INFO_8W& driver, const CPrinterDrivers& bounds);

} // namespace orva::common
