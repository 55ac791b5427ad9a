// File names as the user gives them reach the file itself: on Linux a name is
// bytes that need not be UTF-8 (shown escaped where printed); on Windows a name
// outside the ANSI code page is opened by its wide name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/logs_command.h"
#include "common/bytes.h"
#include "common/text.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

using namespace orva;
namespace fs = std::filesystem;

namespace {
// A base name the system keeps as it is, how the command line hands it to us,
// and how we print it.
struct OddName {
    fs::path path;        // the name on the file system
    std::string argument; // the command-line word
    std::string shown;    // as printed
};

OddName Odd(const std::string& extension) {
#if defined(_WIN32)
    const std::wstring name = L"\u6807\u7b7e" + common::FromUtf8(extension); // not in any ANSI page
    return {fs::path(name), common::ToUtf8(name), common::ToUtf8(name)};
#else
    const std::string name = "n\xE9"
                             "e" +
                             extension; // Latin-1, not UTF-8
    return {fs::path(name), name, "n\\xE9e" + extension};
#endif
}

// A folder's path as a command-line word, with a name in it.
std::string Word(const fs::path& folder, const std::string& name = "") {
#if defined(_WIN32)
    const std::string word = common::ToUtf8(test::WidePath(folder));
    return name.empty() ? word : word + "\\" + name;
#else
    return name.empty() ? folder.string() : folder.string() + "/" + name;
#endif
}
std::string Word(const fs::path& folder, const OddName& name) {
    return Word(folder, name.argument);
}

struct Result {
    int exitCode;
    std::string out, err;
};

template <class Run> Result Capture(Run run) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = run(out, err);
    return {code, test::ReadAll(out), test::ReadAll(err)};
}
} // namespace

TEST(FileNamesTest, ConvertAndSendAFileByItsOwnName) {
    test::TempDir dir;
    const std::string zpl = "^XA^FO10,10^GB100,50,50^FS^XZ";
    const OddName label = Odd(".zpl"), job = Odd(".opl"), preview = Odd(".png");
    test::WriteFileBytes(dir.path() / label.path, Bytes(zpl.begin(), zpl.end()));

    const Result converted = Capture([&](std::FILE* out, std::FILE* err) {
        return cli::RunCli({"convert", Word(dir.path(), label), "-o", Word(dir.path(), job),
                            "--png", Word(dir.path(), preview)},
                           out, err);
    });
    ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    EXPECT_GT(fs::file_size(dir.path() / job.path), 26u);
    EXPECT_GT(fs::file_size(dir.path() / preview.path), 24u);
    // Nothing else was written (no name garbled on the way).
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 3u);
    EXPECT_NE(converted.out.find(label.shown), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find(preview.shown), std::string::npos) << converted.out;

    sim::PrinterSimulator sim;
    auto tcp = sim::StartTcpServer(sim, "127.0.0.1", 0);
    const Result sent = Capture([&](std::FILE* out, std::FILE* err) {
        return cli::RunCli({"send", Word(dir.path(), job), "--tcp", tcp->Endpoint()}, out, err);
    });
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("Dispatching OPL file"), std::string::npos) << sent.out;
}

TEST(FileNamesTest, LogsListAndSaveWithSuchAFileInTheFolder) {
    test::TempDir dir;
    const fs::path root = dir / "ORVA";
    fs::create_directories(root);
    const OddName log = Odd(".log");
    test::WriteFileBytes(root / log.path, Bytes(100, 'l'));
    test::WriteFileBytes(root / "a.log", Bytes(50, 'l'));
    const std::string rootWord = Word(root);

    const Result listed = Capture([&](std::FILE* out, std::FILE* err) {
        return cli::RunLogs({"list", "--dir", rootWord}, out, err);
    });
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::string line, row;
    while (std::getline(lines, line))
        if (line.rfind(log.shown, 0) == 0)
            row = line;
    ASSERT_FALSE(row.empty()) << listed.out;
    // Both times are there (a file that could not be opened again had none).
    EXPECT_TRUE(
        std::regex_search(row, std::regex(R"(100  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \d{4}-)")))
        << row;

    const fs::path archive = dir / "out.zip";
    const Result saved = Capture([&](std::FILE* out, std::FILE* err) {
        return cli::RunLogs({"save", "--dir", rootWord, "-o", Word(dir.path(), "out.zip")}, out,
                            err);
    });
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.out.find("files:   2 in "), std::string::npos) << saved.out;
    EXPECT_TRUE(fs::exists(archive));
}
