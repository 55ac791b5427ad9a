// The file-system calls under the log folder's walk and export. The printer
// driver keeps its log files open while it writes them, so every read here
// shares read, write and delete access with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/win_types.h"
#include "logging/zip_writer.h"

namespace orva {

// The driver's log folder: the Windows folder joined with "Logs\ORVA" on
// Windows (empty when the Windows folder cannot be read); elsewhere the value
// of TM7XX_LOG_DIR, or empty.
std::wstring DefaultLogFolder();

// Creation and last-write times of a file, read through a handle opened with
// all sharing modes; false (times left zero) when it cannot be opened.
bool ReadFileTimes(const std::wstring& path, FILETIME& created, FILETIME& modified);

// A file opened for reading with all sharing modes.
class SharedReadFile {
public:
    SharedReadFile() = default;
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    // Throws common::Exception naming the file when it cannot be opened.
    void Open(const std::wstring& path);
    // Up to `size` bytes; 0 at the end. Throws on a read error.
    size_t Read(uint8_t* data, size_t size);
    // The last-write time of the open file (zero when it cannot be read).
    FILETIME ModifiedTime() const;

private:
    std::wstring path_;
    intptr_t handle_ = -1;
};

// A new file beside `target`, renamed over it only by Commit. Until then the
// target is untouched; a file that is never committed is deleted.
class ReplacingOutputFile : public IByteSink {
public:
    // Throws common::Exception when the temporary file cannot be created (for
    // example when the target's folder does not exist).
    explicit ReplacingOutputFile(const std::wstring& target);
    ~ReplacingOutputFile() override;
    ReplacingOutputFile(const ReplacingOutputFile&) = delete;
    ReplacingOutputFile& operator=(const ReplacingOutputFile&) = delete;

    void Write(const uint8_t* data, size_t size) override;
    // Flushes, closes and renames over the target; throws on any failure.
    void Commit();

    const std::wstring& TemporaryPath() const { return temporary_; }

private:
    void CloseHandle();
    std::wstring target_;
    std::wstring temporary_;
    intptr_t handle_ = -1;
    bool committed_ = false;
};

} // namespace orva
