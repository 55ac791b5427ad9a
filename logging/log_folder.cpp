/*
 * Lists, clears and archives the log folder with std::filesystem, using log_files.h for times,
 * shared reads and the replaced output file. The listing and the export both walk the folder
 * recursively and give each entry a '/'-separated path below it; the listing sorts by file name,
 * the export by that path. The export streams each file through a ZipWriter into a
 * ReplacingOutputFile and commits only after the last entry, so any exception leaves the target as
 * it was.
 */
#include "logging/log_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/file_time.h"
#include "common/text.h"
#include "logging/log_files.h"
#include "logging/zip_writer.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

bool NameLess(const LogFileEntry& a, const LogFileEntry& b) {
    // Comparing UTF-16 code units puts upper case before lower case: "Z.log" sorts before "a.log".
    return common::ToUtf16(a.name) < common::ToUtf16(b.name);
}

std::wstring Relative(const fs::path& path, const fs::path& base) {
    // For root C:\Windows\Logs\ORVA and the file C:\Windows\Logs\ORVA\sub\a.log this gives
    // "sub/a.log".
    std::wstring relative = common::FromFsPath(path.lexically_relative(base));
    for (wchar_t& c : relative)
        if (c == L'\\')
            c = L'/';
    return relative;
}

// The folder's own name: "ORVA" for C:\Windows\Logs\ORVA, also with a
// trailing separator.
fs::path FolderName(const fs::path& folder) {
    fs::path name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name;
}

struct WalkedItem {
    fs::path path;
    std::string relative; // UTF-8, '/'-separated
    bool folder;
};

} // namespace

bool ListLogFiles(const std::wstring& folder, std::vector<LogFileEntry>& files) {
    // files is filled only from a complete walk. An error partway through yields false and an
    // empty list, never a partial one.
    files.clear();
    if (folder.empty())
        return false;
    const fs::path root = common::ToFsPath(folder);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec)
        return false;
    std::vector<LogFileEntry> found;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        LogFileEntry entry;
        entry.name = common::FromFsPath(it->path().filename());
        entry.relative = Relative(it->path(), root);
        // A size or time that cannot be read leaves 0 or a zero FILETIME rather than dropping the
        // file.
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        entry.size = sizeError ? 0 : static_cast<uint64_t>(size);
        ReadFileTimes(common::FromFsPath(it->path()), entry.created, entry.modified);
        found.push_back(std::move(entry));
    }
    if (ec)
        return false;
    // The stable sort keeps walk order among equal names, such as log.txt in two subfolders.
    std::stable_sort(found.begin(), found.end(), NameLess);
    files = std::move(found);
    return true;
}

std::wstring FormatLogTime(const FILETIME& time) {
    if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0)
        return {};
    return common::FormatFileTime(time);
}

std::wstring FormatLogSummary(size_t files, uint64_t totalBytes) {
    // 5000 bytes in 3 files gives "Files: 3,  Total Size: 4 kb".
    return fmt::format(L"Files: {},  Total Size: {} kb", files, totalBytes / 1024);
}

ClearResult ClearLogFolder(const std::wstring& folder) {
    ClearResult result;
    if (folder.empty())
        return result;
    std::error_code ec;
    std::vector<fs::path> entries;
    // Entries are gathered before any is removed, so removal does not disturb the iteration. If
    // listing fails, the entries found before the error are still removed.
    for (fs::directory_iterator it(common::ToFsPath(folder), ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        std::error_code existsError;
        // An entry counts as left when remove_all reports an error or anything still sits at its
        // path. symlink_status checks a link itself, not its target.
        if (removeError || fs::symlink_status(entry, existsError).type() != fs::file_type::not_found)
            ++result.left;
        else
            ++result.removed;
    }
    return result;
}

std::wstring ProposedArchiveName(std::chrono::system_clock::time_point now) {
    // system_clock counts UTC. The moment is floored to seconds, then to days, and hh_mm_ss splits
    // the seconds left in the day.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{seconds - days};
    return fmt::format(L"Tm7xx_Logs_{:02}-{:02}-{:04}_{:02}-{:02}-{:02}.zip",
                       static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                       static_cast<int>(date.year()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

ArchiveResult ExportLogArchive(const std::wstring& folder, const std::wstring& target, int level) {
    ArchiveResult result;
    try {
        if (folder.empty())
            throw common::Exception("No log folder");
        const fs::path root = common::ToFsPath(folder);
        std::error_code absoluteError;
        // The name comes from the absolute, normalised path, so "." or a trailing separator still
        // yields the folder's own name. If the absolute path cannot be formed, it is empty and the
        // check below throws.
        const std::string top = common::ToUtf8(
            common::FromFsPath(FolderName(fs::absolute(root, absoluteError).lexically_normal())));
        if (top.empty())
            throw common::Exception("The log folder has no name");

        // The walk comes first: the archive's own temporary file, which may lie
        // in the log folder, is never part of it.
        std::error_code ec;
        if (!fs::is_directory(root, ec))
            throw common::Exception(
                fmt::format("Log folder not found: {}", common::ToUtf8(folder)));
        std::vector<WalkedItem> items;
        fs::recursive_directory_iterator it(root, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            const bool isFolder = it->is_directory(typeError);
            if (!isFolder && !it->is_regular_file(typeError))
                continue;
            const std::string relative = common::ToUtf8(Relative(it->path(), root));
            items.push_back({it->path(), relative, isFolder});
        }
        if (ec)
            throw common::Exception(fmt::format("Cannot read the log folder {}: {}",
                                                common::ToUtf8(folder), ec.message()));
        // Byte order on the UTF-8 paths puts each folder entry before its contents, since "sub" is
        // a prefix of "sub/a.log" and sorts first.
        std::sort(items.begin(), items.end(),
                  [](const WalkedItem& a, const WalkedItem& b) { return a.relative < b.relative; });

        // output is declared before zip, so zip is destroyed first. If anything below throws,
        // output's destructor deletes the temporary file.
        ReplacingOutputFile output(target);
        ZipWriter zip(output, level);
        FILETIME created{}, modified{};
        ReadFileTimes(folder, created, modified);
        zip.AddFolder(top, modified);
        ++result.folders;

        // One 256 KiB buffer is reused for every file.
        std::vector<uint8_t> buffer(256 * 1024);
        for (const WalkedItem& item : items) {
            const std::string name = top + "/" + item.relative;
            if (item.folder) {
                ReadFileTimes(common::FromFsPath(item.path), created, modified);
                zip.AddFolder(name, modified);
                ++result.folders;
                continue;
            }
            SharedReadFile file;
            // A file that cannot be opened or read throws and fails the whole export. Its time is
            // read through the open handle.
            file.Open(common::FromFsPath(item.path));
            zip.BeginFile(name, file.ModifiedTime());
            for (;;) {
                const size_t got = file.Read(buffer.data(), buffer.size());
                if (got == 0)
                    break;
                zip.WriteFileData(buffer.data(), got);
                result.bytesIn += got;
            }
            zip.EndFile();
            ++result.files;
        }
        zip.Finish();
        result.archiveBytes = zip.BytesWritten();
        // Commit comes last, so only a finished archive replaces the target.
        output.Commit();
        result.ok = true;
    } catch (const std::exception& e) {
        // The result is reset so a failure carries only the message, with no counts from the part
        // already written.
        result = ArchiveResult{};
        result.error = e.what();
    }
    return result;
}

} // namespace orva
