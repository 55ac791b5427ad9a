/*
 * Windows versions of the log file calls, on CreateFileW handles kept in the header's intptr_t
 * fields. Every read opens with read, write and delete sharing, so files the driver holds open can
 * still be read. Errors become common::Exception with the system's message for the code.
 * ReplacingOutputFile creates an unshared sibling file, flushes and closes it, then moves it over
 * the target; until that move succeeds, its destructor deletes the sibling.
 */
#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"
#include "logging/log_files.h"

namespace orva {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

[[noreturn]] void ThrowFileError(const char* what, const std::wstring& path, DWORD code) {
    throw common::Exception(code, fmt::format("{} {}: {}", what, common::ToUtf8(path),
                                              common::ToUtf8(common::FormatSystemError(code))));
}

} // namespace

std::wstring DefaultLogFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    // GetWindowsDirectoryW returns the length without the terminator, or the size it needs when
    // the buffer is too small, so a length above MAX_PATH means nothing usable was written.
    const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length > MAX_PATH)
        return {};
    std::wstring folder(buffer, length);
    // A separator is added only when missing: "C:\Windows" gives "C:\Windows\Logs\ORVA", and "C:\"
    // gives "C:\Logs\ORVA".
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder + L"Logs\\ORVA";
}

bool ReadFileTimes(const std::wstring& path, FILETIME& created, FILETIME& modified) {
    created = {};
    modified = {};
    // Backup semantics so that folders open too.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const BOOL ok = GetFileTime(h, &created, nullptr, &modified);
    ::CloseHandle(h);
    if (!ok) {
        created = {};
        modified = {};
    }
    return ok != FALSE;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ != -1)
        ::CloseHandle(AsHandle(handle_));
}

void SharedReadFile::Open(const std::wstring& path) {
    path_ = path;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        ThrowFileError("Cannot open", path, GetLastError());
    handle_ = reinterpret_cast<intptr_t>(h);
}

size_t SharedReadFile::Read(uint8_t* data, size_t size) {
    // ReadFile takes a DWORD count, so one call asks for at most 0x40000000 bytes. Callers loop
    // until 0, which a synchronous read returns at end of file.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), data, want, &got, nullptr))
        ThrowFileError("Cannot read", path_, GetLastError());
    return got;
}

FILETIME SharedReadFile::ModifiedTime() const {
    FILETIME modified{};
    if (!GetFileTime(AsHandle(handle_), nullptr, nullptr, &modified))
        return {};
    return modified;
}

ReplacingOutputFile::ReplacingOutputFile(const std::wstring& target) : target_(target) {
    // A fresh name beside the target, so the rename stays on one volume.
    for (unsigned attempt = 0;; ++attempt) {
        // The name joins the target, the process id, and the tick count plus the attempt, in hex.
        // Share mode 0 keeps other openers out while it is written. CREATE_NEW fails with
        // ERROR_FILE_EXISTS rather than reuse a name, and that case is retried up to attempt 16.
        temporary_ = fmt::format(L"{}.{:x}{:x}.tmp", target, GetCurrentProcessId(),
                                 GetTickCount() + attempt);
        HANDLE h = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(h);
            return;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS || attempt >= 16)
            ThrowFileError("Cannot create", target_, code);
    }
}

void ReplacingOutputFile::CloseHandle() {
    if (handle_ != -1)
        ::CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

ReplacingOutputFile::~ReplacingOutputFile() {
    CloseHandle();
    if (!committed_)
        DeleteFileW(temporary_.c_str());
}

void ReplacingOutputFile::Write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        // A call that succeeds yet writes nothing counts as a failure; otherwise the loop would
        // never end.
        if (!WriteFile(AsHandle(handle_), data, want, &written, nullptr) || written == 0)
            ThrowFileError("Cannot write", temporary_, GetLastError());
        data += written;
        size -= written;
    }
}

void ReplacingOutputFile::Commit() {
    // If flushing fails, handle_ is still set, so the destructor closes and deletes the file. The
    // handle is cleared before CloseHandle so it is never closed twice. MOVEFILE_REPLACE_EXISTING
    // overwrites an existing target, and MOVEFILE_WRITE_THROUGH returns only once the move is on
    // disk.
    if (!FlushFileBuffers(AsHandle(handle_)))
        ThrowFileError("Cannot write", temporary_, GetLastError());
    const HANDLE h = AsHandle(handle_);
    handle_ = -1;
    if (!::CloseHandle(h))
        ThrowFileError("Cannot close", temporary_, GetLastError());
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowFileError("Cannot replace", target_, GetLastError());
    committed_ = true;
}

} // namespace orva
