/*
 * Tests PrinterSync, a named lock per printer key that is held for as long as its object lives. A
 * second holder of the same key waits up to the given number of milliseconds and then throws
 * PrinterBusyError, while other keys are unaffected. Ownership moves with the object. The tests
 * also check the timeout text and code on each platform. On other platforms than Windows they
 * check how a key becomes a lock file name inside the folder taken from TM7XX_LOCK_DIR, and the
 * error when that folder cannot be made.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "common/exception.h"
#include "common/text.h"
#include "comms/printer_sync.h"
#include "tests/support/test_support.h"

using namespace orva;

TEST(PrinterSyncTest, ObjectNameCarriesTheKey) {
    EXPECT_EQ(PrinterSync::ObjectName(L"Tagmate 750"), L"Global\\ORVA.Tm7xxSync.Tagmate 750");
}

// The second constructor argument is the wait in milliseconds: 0 tries once, 50 waits before
// giving up.
TEST(PrinterSyncTest, SecondHolderWaitsUntilTheFirstReleases) {
    const std::wstring key = common::FromUtf8(test::UniqueName("sync"));
    std::optional<PrinterSync> first(std::in_place, key, 0);
    EXPECT_THROW(PrinterSync(key, 50), PrinterBusyError);
    // Another key is independent.
    EXPECT_NO_THROW(PrinterSync(key + L"-other", 0));
    // A moved holder still owns the lock; only its end releases it.
    PrinterSync moved = std::move(*first);
    // Destroying the moved-from object must not release the lock that was moved away from it.
    first.reset();
    EXPECT_THROW(PrinterSync(key, 0), PrinterBusyError);
    { PrinterSync gone = std::move(moved); }
    // The lock is free again only once the last owner has gone out of scope.
    EXPECT_NO_THROW(PrinterSync(key, 0));
}

TEST(PrinterSyncTest, TimeOutSaysAnotherConversationHoldsThePrinter) {
    const std::wstring key = common::FromUtf8(test::UniqueName("timeout"));
    PrinterSync held(key, 0);
    try {
        PrinterSync(key, 20);
        FAIL();
    } catch (const PrinterBusyError& e) {
        // One text on both platforms, nothing that reads like a network fault.
        EXPECT_STREQ(e.what(), "The printer is busy with another conversation (its lock stayed "
                               "taken for 20 ms)");
#if defined(_WIN32)
        // The Windows wait-timeout code.
        EXPECT_EQ(e.code(), 0x102u); // WAIT_TIMEOUT
#else
        // On other platforms the code is ETIMEDOUT.
        EXPECT_EQ(e.code(), static_cast<uint32_t>(ETIMEDOUT));
#endif
    }
}

#if !defined(_WIN32)
// Each key, including path-like, empty and 1000-character ones, must become one file name with no
// slash, the fixed prefix, at most 210 characters, and a name of its own. The last check shows
// that "/" is written as %2F.
TEST(PrinterSyncTest, LockFileNameNeverLeavesTheLockFolder) {
    const std::wstring keys[] = {L"../../etc/passwd", L"a/b", L"..", L"", L"caf\u00e9 \\ queue",
                                 std::wstring(1000, L'x'), L"a%2Fb"};
    std::set<std::string> names;
    for (const std::wstring& key : keys) {
        const std::string name = PrinterSync::LockFileName(key);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.rfind("Global%5CORVA.Tm7xxSync.", 0), 0u) << name;
        EXPECT_LE(name.size(), 210u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), std::size(keys)); // distinct keys, distinct files
    EXPECT_EQ(PrinterSync::LockFileName(L"a/b"), "Global%5CORVA.Tm7xxSync.a%2Fb.lock");
}

// A lock folder that cannot be made is named, with the reason.
TEST(PrinterSyncTest, AFolderThatCannotBeMadeIsNamed) {
    // A regular file named "file" is made so that it stands where a folder is wanted.
    test::TempDir dir;
    test::WriteFileBytes(dir / "file", {'x'});
    const struct {
        std::filesystem::path folder;
        std::string reason;
    } cases[] = {
        {dir / "missing" / "locks", "No such file or directory"},
        {dir / "file", "a file of that name is in the way"},
    };
    // Saves the variable so that it can be restored, or unset if it was absent, once the cases are
    // done, keeping the lock folder of later tests unchanged.
    const char* old = std::getenv("TM7XX_LOCK_DIR");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        ::setenv("TM7XX_LOCK_DIR", c.folder.c_str(), 1);
        try {
            PrinterSync(L"named", 0);
            ADD_FAILURE() << c.folder;
        } catch (const common::Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot make the printer lock folder " + c.folder.string() + ": " + c.reason);
        }
    }
    if (old)
        ::setenv("TM7XX_LOCK_DIR", saved.c_str(), 1);
    else
        ::unsetenv("TM7XX_LOCK_DIR");
}
#endif
