/*
 * Checks ReadFileBytes against its size limit and error messages: a 5-byte file is read with a
 * limit of 5 but refused with a limit of 4, an empty file is refused even though it is under the
 * limit, and a missing file is refused with a nonzero system code; every message ends with the
 * path as UTF-8.
 */
#include <gtest/gtest.h>

#include "common/exception.h"
#include "common/read_file.h"
#include "common/text.h"
#include "tests/support/test_support.h"

using namespace orva;

TEST(ReadFileBytesTest, ThrowsWithTheDocumentedMessages) {
    test::TempDir dir;
    const auto file = dir / "f.bin";
    test::WriteFileBytes(file, {1, 2, 3, 4, 5});
    EXPECT_EQ(ReadFileBytes(test::WidePath(file), 5), (Bytes{1, 2, 3, 4, 5}));
    const std::string narrow = common::ToUtf8(test::WidePath(file));
    try {
        ReadFileBytes(test::WidePath(file), 4);
        FAIL();
    } catch (const common::Exception& e) {
        // The message gives the actual size, 5, not the limit.
        EXPECT_EQ(std::string(e.what()), "File size too large (5): " + narrow);
    }
    const auto empty = dir / "e.bin";
    test::WriteFileBytes(empty, {});
    try {
        ReadFileBytes(test::WidePath(empty), 4);
        FAIL();
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "File is empty: " + common::ToUtf8(test::WidePath(empty)));
    }
    try {
        ReadFileBytes(test::WidePath(dir / "none"), 4);
        FAIL();
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cant read file: " + common::ToUtf8(test::WidePath(dir / "none")));
        EXPECT_NE(e.code(), 0u); // the file system's error code
    }
}
