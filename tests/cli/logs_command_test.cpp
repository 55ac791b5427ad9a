// tm7xx logs list | clear | save, in-process on a temporary log folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/logs_command.h"
#include "common/text.h"
#include "tests/support/test_support.h"

using namespace orva;
namespace fs = std::filesystem;

namespace {
// Exit code of one RunLogs call and the full text written to each stream.
struct Captured {
    int exitCode;
    std::string out, err;
};

// The {stdin, false} argument tells RunLogs nobody is at a terminal, so clear cannot ask;
// exceptions are mapped to exit 2 with their message on err, as RunCli would do.
Captured Logs(const std::vector<std::string>& words) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Left unset here; the try and the catch each assign it before it is used.
    int code;
    try {
        code = cli::RunLogs(words, out, err, {stdin, false}); // nobody at a terminal
    } catch (const std::exception& e) { // usage errors reach RunCli as exceptions
        code = 2;
        std::fputs(e.what(), err);
    }
    return {code, test::ReadAll(out), test::ReadAll(err)};
}

// The command takes paths as UTF-8 words, so the path goes through its wide form and then UTF-8 to
// reach the command unchanged on either platform.
std::string U8(const fs::path& p) { return common::ToUtf8(test::WidePath(p)); }

void WriteSize(const fs::path& path, size_t size) {
    // Parent folders are made first, so nested paths such as sub/a.log can be written in one call.
    fs::create_directories(path.parent_path());
    // The file holds size bytes of 'l', so its size on disk is exactly size.
    std::ofstream(path, std::ios::binary) << std::string(size, 'l');
}

TEST(LogsCommand, ListShowsRowsAndTheSummary) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    WriteSize(root / "b.log", 1000);
    // 1000 + 1100 = 2100 bytes in total; the text summary shows this as 2 kb, while JSON gives the
    // exact 2100.
    WriteSize(root / "sub" / "a.log", 1100);

    const Captured text = Logs({"list", "--dir", U8(root)});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("sub/a.log"), std::string::npos) << text.out;
    // sub/a.log must come first because a sorts before b by file name, although by path b.log
    // would come before sub/.
    EXPECT_LT(text.out.find("sub/a.log"), text.out.find("b.log")) << "by name, not by path";
    EXPECT_NE(text.out.find("Files: 2,  Total Size: 2 kb\n"), std::string::npos) << text.out;

    const Captured json = Logs({"list", "--dir", U8(root), "--json"});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("{\"name\": \"a.log\", \"path\": \"sub/a.log\", \"size\": 1100,"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"count\": 2, \"totalBytes\": 2100}"), std::string::npos) << json.out;

    // A folder that does not exist is exit 1 with a message, not an empty list.
    const Captured missing = Logs({"list", "--dir", U8(dir / "absent")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the log folder"), std::string::npos);
}

TEST(LogsCommand, ClearWantsYes) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    WriteSize(root / "a.log", 10);
    WriteSize(root / "sub" / "b.log", 10);

    // No terminal to ask and no --yes, so clear is refused with exit 2 and nothing is removed.
    const Captured refused = Logs({"clear", "--dir", U8(root)});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "a.log"));

    const Captured done = Logs({"clear", "--dir", U8(root), "--yes"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    // The root being empty shows both files went, and the emptied sub folder with them.
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_NE(done.out.find("2 files removed"), std::string::npos) << done.out;
}

// logs clear deletes only what logs list shows, and a folder other than the
// driver's log folder only when it holds nothing but logs, or when the person
// at the terminal has seen the list and said yes.
TEST(LogsCommand, ClearNeverEmptiesAFolderThatIsNotALogFolder) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    WriteSize(home / "thesis.doc", 10);
    WriteSize(home / "today.log", 10);
    WriteSize(home / "photos" / "cat.jpg", 10);
    // Two of the three files are not logs, so even --yes is refused with exit 1, and the message
    // names them sorted by path.
    const Captured refused = Logs({"clear", "--dir", U8(home), "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("is not the driver's log folder and holds 2 files that are not "
                               "logs (photos/cat.jpg, thesis.doc); nothing was deleted"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::exists(home / "thesis.doc"));
    EXPECT_TRUE(fs::exists(home / "today.log"));
    EXPECT_TRUE(fs::exists(home / "photos" / "cat.jpg"));

    // At a terminal: the list, the question, and "no" deletes nothing.
    const auto atTerminal = [&](const std::string& answer) {
        // The answer goes into a temporary file, rewound so RunLogs reads it from the start; true
        // marks this input as a terminal, which lets clear show the list and ask instead of
        // refusing.
        std::FILE* in = std::tmpfile();
        std::fputs(answer.c_str(), in);
        std::rewind(in);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int code = cli::RunLogs({"clear", "--dir", U8(home)}, out, err, {in, true});
        std::fclose(in);
        return Captured{code, test::ReadAll(out), test::ReadAll(err)};
    };
    const Captured no = atTerminal("n\n");
    EXPECT_EQ(no.exitCode, 1);
    // Every file is listed, logs and non-logs alike, sorted by path, before the question.
    EXPECT_NE(
        no.err.find("  photos/cat.jpg\n  thesis.doc\n  today.log\nDelete these 3 file(s) in "),
        std::string::npos)
        << no.err;
    EXPECT_TRUE(fs::exists(home / "thesis.doc"));
    const Captured yes = atTerminal("y\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    // After "y" the photos folder goes too, so home is left empty.
    EXPECT_TRUE(fs::is_empty(home));

    // A folder of logs only is cleared with --yes; what logs list does not
    // show (a link to a folder) stays, and so does the folder it points to.
    const fs::path logs = dir / "logs";
    WriteSize(logs / "a.log", 10);
    // b.log.1 counts as a log, so this folder holds only logs and --yes is enough; "2 files
    // removed" covers a.log and b.log.1.
    WriteSize(logs / "old" / "b.log.1", 10);
    WriteSize(dir / "elsewhere" / "keep.txt", 10);
#if !defined(_WIN32)
    // The link exists only off Windows, and its check below is under the same condition.
    fs::create_directory_symlink(dir / "elsewhere", logs / "link");
#endif
    const Captured done = Logs({"clear", "--dir", U8(logs), "--yes"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_NE(done.out.find("2 files removed"), std::string::npos) << done.out;
    EXPECT_FALSE(fs::exists(logs / "a.log"));
    EXPECT_FALSE(fs::exists(logs / "old")); // emptied by the clear, so removed
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_symlink(logs / "link"));
#endif
    // The clear did not follow the link into the folder it points to.
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep.txt"));
}

TEST(LogsCommand, SaveWritesTheArchiveOrFailsWithTheMessage) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    WriteSize(root / "a.log", 5000);
    WriteSize(root / "sub" / "b.log", 300);

    const fs::path archive = dir / "out.zip";
    // 5000 + 300 = 5300 bytes in two folders, the root and sub, as the output lines below expect.
    const Captured saved = Logs({"save", "--dir", U8(root), "-o", U8(archive)});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.out.find("files:   2 in 2 folder(s)"), std::string::npos) << saved.out;
    EXPECT_NE(saved.out.find("logs:    5300 bytes"), std::string::npos) << saved.out;
    EXPECT_TRUE(fs::exists(archive));

    // The folder "no" does not exist, so the archive cannot be written, and the command must not
    // create that folder.
    const Captured failed = Logs({"save", "--dir", U8(root), "-o", U8(dir / "no" / "out.zip")});
    EXPECT_EQ(failed.exitCode, 1);
    // rfind from position 0 checks that the error text starts with this line.
    EXPECT_EQ(failed.err.rfind("Save logs failed.\n", 0), 0u) << failed.err;
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(LogsCommand, UsageErrors) {
    // No subcommand, an unknown subcommand and an extra positional word each exit 2.
    EXPECT_EQ(Logs({}).exitCode, 2);
    EXPECT_EQ(Logs({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(Logs({"list", "extra", "--dir", "x"}).exitCode, 2);
#if !defined(_WIN32)
    // Without --dir and without TM7XX_LOG_DIR there is no folder on Linux.
    const char* saved = std::getenv("TM7XX_LOG_DIR");
    // The value is copied before unsetenv, which can invalidate the pointer getenv returned, and
    // it is restored only if it was set, so later tests see the environment unchanged.
    const std::string keep = saved ? saved : "";
    unsetenv("TM7XX_LOG_DIR");
    const Captured none = Logs({"list"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("TM7XX_LOG_DIR"), std::string::npos);
    if (saved)
        setenv("TM7XX_LOG_DIR", keep.c_str(), 1);
#endif
}

} // namespace
