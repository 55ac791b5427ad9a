// The log folder's walk, clearing and archive. The archive is read back by an
// independent reader: Python's zipfile (natively directly, for the Windows
// build through the logs_archive_check test that runs after this one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file_path.h"
#include "common/text.h"
#include "logging/log_folder.h"
#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orva {
namespace {

namespace fs = std::filesystem;

// Converts a UTF-8 literal to a wide string and that to a path, so the tests can spell names
// outside ASCII in source.
fs::path U8(const char* utf8) { return common::ToFsPath(common::FromUtf8(utf8)); }

// Writes exactly size bytes: every 61st is a newline, and the rest cycle through seven characters
// starting at fill ('x' to '~' for the default), so the text compresses well; missing parent
// folders are created first.
void WriteText(const fs::path& path, size_t size, char fill = 'x') {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (size_t i = 0; i < size; ++i)
        line.push_back(i % 61 == 60 ? '\n' : static_cast<char>(fill + i % 7));
    out << line;
}

// A log folder as the driver leaves it: text logs, a subfolder with dumps, an
// empty subfolder, names outside ASCII.
void MakeLogTree(const fs::path& root) {
    // Four files, one of them empty, in three folders counting the root, with 223000 bytes in all.
    WriteText(root / "tm7xx.log", 150000);
    WriteText(root / U8("journal-\xC3\xA9t\xC3\xA9.log"), 3000, 'a');
    WriteText(root / U8("dumps") / U8("job-\xE2\x97\x8F-1.bin"), 70000, 'k');
    WriteText(root / "dumps" / "empty.log", 0);
    fs::create_directories(root / "empty");
}

// Counts only the folder's direct entries.
size_t CountEntries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(LogFolder, ListsEveryFileByNameWithSizesTimesAndSummary) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    WriteText(root / "b.log", 1000);
    WriteText(root / "sub" / "A.log", 1100);
    // An empty folder adds no entry to the list.
    fs::create_directories(root / "emptysub");

    std::vector<LogFileEntry> files;
    ASSERT_TRUE(ListLogFiles(test::WidePath(root), files));
    ASSERT_EQ(files.size(), 2u);
    // Upper case sorts before lower case; the name is the last component only.
    EXPECT_EQ(files[0].name, L"A.log");
    EXPECT_EQ(files[0].relative, L"sub/A.log");
    EXPECT_EQ(files[0].size, 1100u);
    EXPECT_EQ(files[1].name, L"b.log");
    EXPECT_EQ(files[1].size, 1000u);
    for (const LogFileEntry& f : files)
        EXPECT_FALSE(FormatLogTime(f.modified).empty()) << common::ToUtf8(f.name);
    // 1000 + 1100 = 2100 bytes show as 2 kb and 1023 as 0 kb, so the size is divided by 1024 and
    // cut, not rounded.
    EXPECT_EQ(FormatLogSummary(files.size(), files[0].size + files[1].size),
              L"Files: 2,  Total Size: 2 kb");
    EXPECT_EQ(FormatLogSummary(0, 1023), L"Files: 0,  Total Size: 0 kb");
}

TEST(LogFolder, MissingFolderFailsTheWalk) {
    test::TempDir dir;
    // The list starts non-empty to show that a failed walk clears it.
    std::vector<LogFileEntry> files{LogFileEntry{}};
    EXPECT_FALSE(ListLogFiles(test::WidePath(dir / "absent"), files));
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(ListLogFiles(L"", files));
}

TEST(LogFolder, ProposedNameIsUtcWithWholeSeconds) {
    using namespace std::chrono;
    const sys_days day = year{2025} / February / 3;
    // The 870 milliseconds are dropped, and the date reads day, month, year.
    const auto moment = day + hours{14} + minutes{5} + seconds{9} + milliseconds{870};
    EXPECT_EQ(ProposedArchiveName(time_point_cast<system_clock::duration>(moment)),
              L"Tm7xx_Logs_03-02-2025_14-05-09.zip");
}

TEST(LogFolder, ClearRemovesFilesAndSubfoldersButKeepsTheFolder) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    MakeLogTree(root);
    const ClearResult result = ClearLogFolder(test::WidePath(root));
    // removed counts the four files; the two subfolders go as well, as the empty root shows,
    // without being counted.
    EXPECT_EQ(result.removed, 4u);
    EXPECT_EQ(result.left, 0u);
    ASSERT_TRUE(fs::is_directory(root));
    EXPECT_EQ(CountEntries(root), 0u);
}

#if !defined(_WIN32)
// Runs the checker script on the archive and on the folder it came from; std::system returns 0
// when the command exits with 0.
int PythonCheck(const fs::path& archive, const fs::path& source) {
    const std::string command = "python3 '" TM7XX_SOURCE_DIR "/tests/logging/check_archive.py' '" +
                                archive.string() + "' '" + source.string() + "'";
    return std::system(command.c_str());
}
#endif

TEST(LogArchive, HoldsOneFolderNamedLikeTheLogFolderWithEveryFileIdentical) {
#if defined(_WIN32)
    // Left in the build folder for logs_archive_check, which reads it natively.
    const fs::path base = TM7XX_ARCHIVE_CHECK_DIR;
    // The folder is emptied first, so the later check reads only this run's archive.
    fs::remove_all(base);
#else
    test::TempDir dir;
    const fs::path base = dir.path();
#endif
    const fs::path root = base / "ORVA";
    MakeLogTree(root);
    const fs::path target = base / U8("r\xC3\xA9sum\xC3\xA9.zip");
    WriteText(target, 10); // replaced by the finished archive

    const ArchiveResult result = ExportLogArchive(test::WidePath(root), test::WidePath(target));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 4u);
    EXPECT_EQ(result.folders, 3u); // ORVA/, ORVA/dumps/, ORVA/empty/
    // Only the three non-empty files give input bytes: 150000 + 3000 + 70000 = 223000.
    EXPECT_EQ(result.bytesIn, 150000u + 3000u + 70000u);
    EXPECT_EQ(result.archiveBytes, fs::file_size(target));
    // A quarter of 223000 is 55750 bytes, so the archive must be smaller than that.
    EXPECT_LT(result.archiveBytes, result.bytesIn / 4); // it is compressed
    EXPECT_EQ(CountEntries(base), 2u) << "no temporary file left beside the archive";
#if !defined(_WIN32)
    EXPECT_EQ(PythonCheck(target, root), 0);
    const fs::path copy = base / "copy.zip";
    fs::copy_file(target, copy);
    // unzip tests every entry of the copy and must report no error.
    EXPECT_EQ(std::system(("unzip -tq '" + copy.string() + "' >/dev/null").c_str()), 0);
#endif
}

TEST(LogArchive, TargetFolderThatDoesNotExistFailsCleanly) {
    test::TempDir dir;
    MakeLogTree(dir / "ORVA");
    const ArchiveResult result =
        ExportLogArchive(test::WidePath(dir / "ORVA"), test::WidePath(dir / "nowhere" / "logs.zip"));
    EXPECT_FALSE(result.ok);
    // The error names the missing folder, and nothing is created for it.
    EXPECT_NE(result.error.find("nowhere"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(LogArchive, MissingLogFolderFailsAndLeavesTheTargetAlone) {
    test::TempDir dir;
    WriteText(dir / "old.zip", 10);
    const ArchiveResult result =
        ExportLogArchive(test::WidePath(dir / "ORVA"), test::WidePath(dir / "old.zip"));
    EXPECT_FALSE(result.ok);
    // The old file keeps its 10 bytes, and nothing else appears beside it.
    EXPECT_EQ(fs::file_size(dir / "old.zip"), 10u);
    EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(LogArchive, ArchiveSavedInsideTheLogFolderDoesNotHoldItself) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    WriteText(root / "a.log", 5000);
    const ArchiveResult result =
        ExportLogArchive(test::WidePath(root), test::WidePath(root / "logs.zip"));
    ASSERT_TRUE(result.ok) << result.error;
    // Only a.log is counted, not the archive being written into the same folder.
    EXPECT_EQ(result.files, 1u);
}

#if defined(_WIN32)
// The driver holds its logs open with read and write sharing; another program
// may hold one without any sharing at all.
class HeldFile {
public:
    // Opens an existing file for reading and writing with the given share mode and holds the
    // handle until destruction; share 0 lets no other open of the file succeed meanwhile.
    HeldFile(const fs::path& path, DWORD share)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(LogArchiveWin32, FileOpenWithWriteSharingIsArchived) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    MakeLogTree(root);
    HeldFile held(root / "tm7xx.log", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held.ok());
    std::vector<LogFileEntry> files;
    ASSERT_TRUE(ListLogFiles(test::WidePath(root), files));
    for (const LogFileEntry& f : files)
        EXPECT_FALSE(FormatLogTime(f.modified).empty()) << common::ToUtf8(f.name);
    // Read and write sharing is enough for the export to read the file.
    const ArchiveResult result = ExportLogArchive(test::WidePath(root), test::WidePath(dir / "a.zip"));
    EXPECT_TRUE(result.ok) << result.error;
}

TEST(LogArchiveWin32, FileHeldExclusivelyIsListedButFailsTheExport) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    MakeLogTree(root);
    WriteText(dir / "a.zip", 10);
    HeldFile held(root / "tm7xx.log", 0);
    ASSERT_TRUE(held.ok());

    std::vector<LogFileEntry> files;
    ASSERT_TRUE(ListLogFiles(test::WidePath(root), files));
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const LogFileEntry& f) { return f.name == L"tm7xx.log"; });
    ASSERT_NE(it, files.end());
    // The size is still listed although the file could not be opened.
    EXPECT_EQ(it->size, 150000u);
    EXPECT_TRUE(FormatLogTime(it->modified).empty()); // could not be opened

    const ArchiveResult result = ExportLogArchive(test::WidePath(root), test::WidePath(dir / "a.zip"));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("tm7xx.log"), std::string::npos) << result.error;
    EXPECT_EQ(fs::file_size(dir / "a.zip"), 10u) << "the old archive stays as it was";
    EXPECT_EQ(CountEntries(dir.path()), 2u) << "no temporary file left";

    // Clearing leaves the held file and removes everything else.
    const ClearResult cleared = ClearLogFolder(test::WidePath(root));
    // The held file stays and counts as left; the other three files are removed.
    EXPECT_EQ(cleared.left, 1u);
    EXPECT_EQ(cleared.removed, 3u);
    EXPECT_TRUE(fs::exists(root / "tm7xx.log"));
}
#endif

} // namespace
} // namespace orva
