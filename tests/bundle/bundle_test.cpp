// The support bundle: its SHA-256, the profile folder written as %USERPROFILE%,
// the name it proposes, a failing step through tm7xx bundle, and a bundle that
// cannot be written leaving nothing behind. check_bundle.py reads whole
// bundles back with Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bundle/bundle_text.h"
#include "bundle/sha256.h"
#include "bundle/support_bundle.h"
#include "cli/bundle_command.h"
#include "common/file_path.h"
#include "tests/bundle/bundle_machine.h"
#include "tests/support/test_support.h"

using namespace orva;

namespace {
std::string Sha(const std::string& text, size_t piece) {
    bundle::Sha256 hash;
    for (size_t at = 0; at < text.size(); at += piece)
        hash.Update(reinterpret_cast<const uint8_t*>(text.data()) + at,
                    std::min(piece, text.size() - at));
    return hash.FinishHex();
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}
} // namespace

// The standard's examples, and lengths around the padding's edges fed in
// pieces that do not line up with the blocks.
TEST(BundleTest, Sha256MatchesKnownDigests) {
    const struct {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000003)})
            EXPECT_EQ(Sha(c.text, piece), c.digest) << c.text.size() << " bytes by " << piece;
}

TEST(BundleTest, ProfileFolderIsWrittenAsUserProfile) {
    const std::wstring profile = L"C:\\Users\\Bob";
    const struct {
        std::string in, out;
    } cases[] = {
        {R"(C:\Users\Bob\AppData\x.log)", R"(%USERPROFILE%\AppData\x.log)"},
        {R"(saved to c:\users\BOB\Desktop)", R"(saved to %USERPROFILE%\Desktop)"},
        {R"({"path": "C:\\Users\\Bob\\Downloads"})", R"({"path": "%USERPROFILE%\\Downloads"})"},
        {R"(C:\Users\Bob)", R"(%USERPROFILE%)"},
        {R"(C:\Users\Bobby\x and C:\Users\Bob.old)", R"(C:\Users\Bobby\x and C:\Users\Bob.old)"},
        {"no path here", "no path here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundle::RedactProfile(c.in, profile), c.out) << c.in;
    EXPECT_EQ(bundle::RedactProfile(R"(C:\Users\Bob)", L""), R"(C:\Users\Bob)");
}

TEST(BundleTest, ProposedNameHoldsTheMachineAndTheUtcTime) {
    using namespace std::chrono;
    const auto moment = sys_days{year{2025} / 2 / 3} + hours{14} + minutes{5} + seconds{9};
    EXPECT_EQ(bundle::ProposedBundleName(L"BENCH-07", moment),
              L"TM7xx_Support_BENCH-07_2025-02-03_14-05-09Z.zip");
    EXPECT_EQ(bundle::ProposedBundleName(L"a b/c:d", moment),
              L"TM7xx_Support_a_b_c_d_2025-02-03_14-05-09Z.zip");
}

// A step that fails is an Error row and a failure of the command, and the
// bundle is written all the same (check_bundle.py reads such a bundle's summary).
TEST(BundleTest, FailingStepIsAnErrorRowAndTheBundleIsStillWritten) {
    test::TempDir dir;
    test::BundleMachine machine(dir / "machine");
    machine.inventoryFails = true;
    const bundle::BundleSources sources = machine.Sources();
    const std::filesystem::path target = dir / "bundle.zip";
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(cli::RunBundle({"-o", target.string(), "--no-printers"}, out, err, &sources), 1);
    const std::string printed = test::ReadAll(out), problems = test::ReadAll(err);
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_NE(problems.find("Error   [3/10] Printer inventory: failed: the device tree cannot be "
                            "read (scripted)"),
              std::string::npos)
        << problems;
    EXPECT_NE(problems.find("was written, but 1 step failed"), std::string::npos) << problems;
    // One line per step on the way.
    for (int step = 1; step <= 10; ++step)
        EXPECT_NE((printed + problems).find(fmt::format("[{}/10] ", step)), std::string::npos)
            << "step " << step << "\n"
            << printed << problems;
    EXPECT_NE(printed.find("[8/10] Printer replies: not collected"), std::string::npos) << printed;
}

// All or nothing: a bundle that cannot be put in place leaves no file, no
// temporary file, and what was at the target as it was.
TEST(BundleTest, BundleThatCannotBeWrittenLeavesNothing) {
    test::TempDir dir;
    test::BundleMachine machine(dir / "machine");
    const bundle::BundleSources sources = machine.Sources();
    bundle::BundleOptions options;
    options.askPrinters = false;
    auto logger = std::make_shared<test::RecordingLogger>();

    std::filesystem::create_directories(dir / "taken" / "bundle.zip");
    const bundle::BundleResult onFolder = bundle::WriteSupportBundle(
        common::FromFsPath(dir / "taken" / "bundle.zip"), sources, options, logger);
    EXPECT_FALSE(onFolder.written);
    EXPECT_FALSE(onFolder.error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "bundle.zip"));
    EXPECT_EQ(FilesIn(dir / "taken"), std::vector<std::string>{"bundle.zip"});
    ASSERT_FALSE(logger->rows().empty());
    EXPECT_EQ(logger->rows().back().level, common::LogLevel::Error);
    EXPECT_NE(logger->rows().back().text.find(L"nothing was written"), std::wstring::npos);

    const bundle::BundleResult noFolder = bundle::WriteSupportBundle(
        common::FromFsPath(dir / "missing" / "bundle.zip"), sources, options, logger);
    EXPECT_FALSE(noFolder.written);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The user's network printers are asked too: one already named is asked once,
// one that does not answer is a problem of the summary rather than a failed
// step, and a list that cannot be read is a failed step.
TEST(BundleTest, ListedNetworkPrintersAreAskedAndAnOfflineOneIsAProblem) {
    test::TempDir dir;
    test::BundleMachine machine(dir / "machine");
    bundle::BundleSources sources = machine.Sources();
    ASSERT_EQ(sources.extraPrinters.size(), 1u);
    bundle::BundlePrinter offline{L"Shipping desk", sources.extraPrinters.front().endpoint};
    offline.endpoint.tcpPort = 1; // nothing listens there
    offline.endpoint.lockKey = L"Shipping desk";
    sources.listedPrinters = [&] {
        return std::vector<bundle::BundlePrinter>{sources.extraPrinters.front(), offline};
    };
    auto logger = std::make_shared<test::RecordingLogger>();
    const bundle::BundleResult listed =
        bundle::WriteSupportBundle(common::FromFsPath(dir / "listed.zip"), sources, {}, logger);
    ASSERT_TRUE(listed.written) << listed.error;
    EXPECT_EQ(std::count(listed.files.begin(), listed.files.end(), "printers/Lab_simulator.txt"),
              1);
    EXPECT_EQ(std::count(listed.files.begin(), listed.files.end(), "printers/Shipping_desk.txt"),
              1);
    const auto offlineProblem =
        std::find_if(listed.problems.begin(), listed.problems.end(), [](const std::wstring& p) {
            return p.find(L"Shipping desk does not answer") != std::wstring::npos;
        });
    EXPECT_NE(offlineProblem, listed.problems.end());
    for (const std::wstring& f : listed.failures)
        EXPECT_EQ(f.find(L"Shipping desk"), std::wstring::npos) << common::ToUtf8(f);

    sources.listedPrinters = []() -> std::vector<bundle::BundlePrinter> {
        throw std::runtime_error("the list is damaged (scripted)");
    };
    const bundle::BundleResult unreadable =
        bundle::WriteSupportBundle(common::FromFsPath(dir / "unreadable.zip"), sources, {}, logger);
    ASSERT_TRUE(unreadable.written) << unreadable.error;
    const auto failed = std::find_if(
        unreadable.failures.begin(), unreadable.failures.end(), [](const std::wstring& f) {
            return f.find(L"network printer list could not be read") != std::wstring::npos;
        });
    EXPECT_NE(failed, unreadable.failures.end());
}
