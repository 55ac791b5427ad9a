// The driver's log folder: its files with sizes and times, clearing it, and
// saving it as a ZIP archive. The Logs page and `tm7xx logs` share these.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/win_types.h"

namespace orva {

struct LogFileEntry {
    std::wstring name;     // the file name alone, without its folder
    std::wstring relative; // the path below the log folder, '/'-separated
    uint64_t size = 0;
    FILETIME created{};    // zero when it could not be read
    FILETIME modified{};
};

// Every regular file below `folder`, subfolders included, sorted by name
// (UTF-16 code units, case-sensitive). False when the walk fails, for example
// when the folder does not exist; `files` is then empty.
bool ListLogFiles(const std::wstring& folder, std::vector<LogFileEntry>& files);

// A time column of the list: FormatFileTime, empty for a zero time (one that
// could not be read) or an invalid one.
std::wstring FormatLogTime(const FILETIME& time);

// "Files: {},  Total Size: {} kb" (whole kilobytes, rounded down).
std::wstring FormatLogSummary(size_t files, uint64_t totalBytes);

struct ClearResult {
    size_t removed = 0; // entries directly inside the folder that went away
    size_t left = 0;    // entries that could not be removed (wholly or in part)
};

// Removes every entry directly inside `folder`, subfolders with their
// contents. Failures (files held open without delete sharing) are left in
// place; the folder itself stays.
ClearResult ClearLogFolder(const std::wstring& folder);

// "Tm7xx_Logs_DD-MM-YYYY_hh-mm-ss.zip" for the given moment, in UTC.
std::wstring ProposedArchiveName(std::chrono::system_clock::time_point now);

// zlib level of the log archive. Measured on 200 MiB of driver-style text
// (bench/bench_log_archive.cpp): level 1 runs at about 160 MB/s on one core
// and gives close to 4:1; level 2 is 25% slower for 5% less, level 3 comes
// near the 80 MB/s we want at least, level 6 is far below it.
constexpr int kLogArchiveLevel = 1;

struct ArchiveResult {
    bool ok = false;
    std::string error;         // UTF-8, empty on success
    size_t files = 0;          // files written into the archive
    size_t folders = 0;        // folder entries, the top folder included
    uint64_t bytesIn = 0;      // bytes read from the log files
    uint64_t archiveBytes = 0; // size of the finished archive
};

// Writes `folder` as one top folder of the same name, holding its files and
// subfolders, into the ZIP file `target`. The archive goes to a temporary
// file beside the target and replaces it only when every file was read and
// the archive was closed; on any failure nothing is left behind and an
// existing target is untouched.
ArchiveResult ExportLogArchive(const std::wstring& folder, const std::wstring& target,
                               int level = kLogArchiveLevel);

} // namespace orva
