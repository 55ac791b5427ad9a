// The ZPL printer memory: the process's SessionStorage and StorageImpl over the
// registry key (the Wine prefix's registry under Wine, a store of this process's
// own elsewhere). SessionStorage is one per process and shared by every test
// here, so each test leaves it as it found it: no saved states, no entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/registry.h"
#include "tests/support/test_support.h"
#include "zpl/storage.h"

using namespace TmZpl;
namespace reg = orva::common;

namespace {
// RegistryType and the sub-key test open this path directly and expect to find what StorageImpl
// wrote, so it must name the key StorageImpl uses.
constexpr wchar_t kKeyPath[] = L"Software\\ORVA\\TM7xx\\TmZpl";
// No stored value in these tests reads back as -7, so a kNoInt result shows that ReadInt fell back
// to its default.
constexpr int32_t kNoInt = -7;

// Deterministic, non-uniform bytes. The first four are 0, 13, 26 and 39 (0x00 0x0d 0x1a 0x27),
// which ReadInt reads as 0x271a0d00. The i >> 9 term adds one more to every byte in each
// successive 512-byte block.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return bytes;
}

// Copies only the characters, with no terminating zero, so a result compares equal to a stored
// value of exactly that length.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The records the command set keeps: ^CF (font letter, height, width) and ^BY
// (height, module width, ratio).
std::vector<uint8_t> Record(int32_t a, int32_t b, const void* third) {
    // Three little-endian 4-byte fields make 12 bytes. The third pointer must reach at least four
    // readable bytes.
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), &a, 4);
    std::memcpy(bytes.data() + 4, &b, 4);
    std::memcpy(bytes.data() + 8, third, 4);
    return bytes;
}

// Asks only for the value's type, passing no data or size buffers. If the value is missing, the
// EXPECT records a failure and 0 is returned.
uint32_t RegistryType(std::string_view name) {
    uint32_t type = 0;
    const reg::RegistryKey key = reg::RegistryKey::Open(reg::RegistryRoot::CurrentUser, kKeyPath);
    EXPECT_EQ(key.QueryValue(name, &type, nullptr, nullptr), reg::kErrorSuccess);
    return type;
}

#if !defined(_WIN32)
using orva::test::ScopedRegistryDir;
#endif

// SessionStorage loads the persistent entry once, on its first use in the
// process: this stores a known entry before any test runs, keeps what the first
// use loaded, and puts the registry's default value back as it was. Elsewhere
// than Windows it also gives this process a store of its own, so that parallel
// test processes never share the key.
class FirstUse : public ::testing::Environment {
public:
    // Uses 300 bytes so that the entry is neither empty nor the largest size allowed.
    static inline std::vector<uint8_t> entry = Pattern(300);
    static inline std::vector<uint8_t> loaded;

    // The order matters. The real store is filled first, so the singleton's first use loads this
    // entry. The entry is then dropped from the session, and the store is put back, so that both
    // the tests and the machine start as they were.
    void SetUp() override {
#if !defined(_WIN32)
        // The temporary store must be in place before the first StorageImpl or SessionStorage
        // touches the key.
        dir_.emplace();
        store_.emplace((dir_->path() / "store").string());
#endif
        StorageImpl storage;
        ASSERT_TRUE(storage.IsOpen());
        // Only an existing value is kept. If the slot was missing, it is removed again in the
        // restore step below.
        if (storage.Size("") != kMissingSize)
            previous_ = storage.ReadBytes("");
        ASSERT_TRUE(storage.Write("", entry.data(), entry.size()));

        SessionStorage& session = SessionStorage::Instance();
        loaded = session.ReadBytes("");
        // Later tests expect a session with no entries, including the empty key.
        session.Remove("");

        if (previous_)
            storage.Write("", previous_->data(), previous_->size());
        else
            storage.Remove("");
    }

    void TearDown() override {
#if !defined(_WIN32)
        // The store is released before the directory holding it is deleted.
        store_.reset();
        dir_.reset();
#endif
    }

private:
    std::optional<std::vector<uint8_t>> previous_;
#if !defined(_WIN32)
    std::optional<orva::test::TempDir> dir_;
    std::optional<ScopedRegistryDir> store_;
#endif
};
::testing::Environment* const firstUse = ::testing::AddGlobalTestEnvironment(new FirstUse);

TEST(SessionStorageTest, FirstUseLoadsThePersistentEntry) {
    EXPECT_EQ(FirstUse::loaded, FirstUse::entry);
    // Instance returns one shared object, which is why every test must clean up after itself.
    EXPECT_EQ(&SessionStorage::Instance(), &SessionStorage::Instance());
}

TEST(SessionStorageTest, WriteSizeAndRead) {
    SessionStorage& session = SessionStorage::Instance();
    // kMaxValueSize is accepted and one byte more is refused. Both bounds are covered in the table
    // below.
    const std::vector<uint8_t> max = Pattern(kMaxValueSize);
    const std::vector<uint8_t> tooBig(kMaxValueSize + 1, 1);
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The cases separate an empty key (a non-null view of length 0, accepted and used as the
    // persistent entry) from a null view (refused). They also separate an empty value with data
    // (stored, size 0) from no data at all (refused, so the key stays missing).
    const struct Case {
        const char* what;
        std::string_view key;
        const void* data;
        size_t size;
        bool written;
        size_t sizeAfter;
    } cases[] = {
        {"bytes", "t.bytes", abc, 3, true, 3},
        {"empty value", "t.empty", abc, 0, true, 0},
        {"empty key", std::string_view("", 0), abc, 2, true, 2},
        {"no key", std::string_view(), abc, 3, false, kMissingSize},
        {"no data", "t.nodata", nullptr, 3, false, kMissingSize},
        {"no data, no size", "t.nodata", nullptr, 0, false, kMissingSize},
        {"largest value", "t.max", max.data(), max.size(), true, kMaxValueSize},
        {"value too large", "t.big", tooBig.data(), tooBig.size(), false, kMissingSize},
    };
    for (const Case& c : cases) {
        // Clears anything left under the key, so that Size reflects only this write.
        session.Remove(c.key);
        EXPECT_EQ(session.Write(c.key, c.data, c.size), c.written) << c.what;
        EXPECT_EQ(session.Size(c.key), c.sizeAfter) << c.what;
        // At least 16 bytes, filled with 0xEE, so a read of zero bytes still gets a real buffer.
        std::vector<uint8_t> buffer(std::max<size_t>(c.size, 16), 0xEE);
        const size_t expectedRead = c.written ? c.size : 0;
        // Read returns the number of bytes copied. A refused write leaves nothing to read.
        ASSERT_EQ(session.Read(c.key, buffer.data(), buffer.size()), expectedRead) << c.what;
        if (expectedRead > 0) {
            EXPECT_EQ(std::memcmp(buffer.data(), c.data, expectedRead), 0) << c.what;
        }
        session.Remove(c.key);
    }

    // A second write replaces the value, shorter or longer.
    EXPECT_TRUE(session.Write("t.bytes", abc, 3));
    // Writing one byte over three leaves exactly "a", with no trailing "bc".
    EXPECT_TRUE(session.Write("t.bytes", abc, 1));
    EXPECT_EQ(session.ReadBytes("t.bytes"), Bytes("a"));
    EXPECT_TRUE(session.Remove("t.bytes"));
}

TEST(SessionStorageTest, ReadCopiesWhatFits) {
    SessionStorage& session = SessionStorage::Instance();
    // Writes six bytes and no terminator. The source is a string literal, so the pointer is
    // non-null.
    ASSERT_TRUE(session.Write("t.six", "abcdef", 6));
    char buffer[16] = {};
    const struct {
        std::string_view key;
        char* buffer;
        size_t size;
        // A null buffer, zero size, a size above kMaxValueSize, a missing key or a null key all
        // read 0. Otherwise Read copies the lesser of the buffer size and the stored size, so
        // asking for 16 bytes still yields 6.
        size_t read;
    } cases[] = {
        {"t.six", buffer, 4, 4},   {"t.six", buffer, 6, 6},
        {"t.six", buffer, 16, 6},  {"t.six", nullptr, 16, 0},
        {"t.six", buffer, 0, 0},   {"t.six", buffer, kMaxValueSize + 1, 0},
        {"t.none", buffer, 16, 0}, {std::string_view(), buffer, 16, 0},
    };
    for (const auto& c : cases) {
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(session.Read(c.key, c.buffer, c.size), c.read) << c.key << " " << c.size;
        // Only the first `read` bytes are compared. For a zero read, both sides are the empty
        // string.
        EXPECT_EQ(std::string(buffer, c.read), std::string("abcdef").substr(0, c.read));
    }
    EXPECT_TRUE(session.Remove("t.six"));
}

TEST(SessionStorageTest, TypedReadsAndWrites) {
    SessionStorage& session = SessionStorage::Instance();
    const struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> stored;
        std::string text; // ReadString with the default "dflt"
        // The session's ReadInt needs at least four bytes and reads the first four little-endian.
        // Five bytes FE FF FF FF 'x' therefore give -2, and three bytes give the default.
        // ReadString gives the default only for a missing value or one over 65536 bytes. An empty
        // value reads as "", and inner zeros are kept.
        int32_t number;   // ReadInt with the default kNoInt
    } cases[] = {
        {"missing", std::nullopt, "dflt", kNoInt},
        {"empty", std::vector<uint8_t>{}, "", kNoInt},
        {"three bytes", Bytes("abc"), "abc", kNoInt},
        {"four bytes", std::vector<uint8_t>{1, 2, 3, 4}, "\x01\x02\x03\x04", 0x04030201},
        {"five bytes", std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 'x'}, "\xFE\xFF\xFF\xFFx", -2},
        {"inner zero", Bytes(std::string_view("a\0b", 3)), std::string("a\0b", 3), kNoInt},
        {"longest text", std::vector<uint8_t>(65536, 'x'), std::string(65536, 'x'), 0x78787878},
        {"longer than text", std::vector<uint8_t>(65537, 'x'), "dflt", 0x78787878},
        {"largest value", Pattern(kMaxValueSize), "dflt", 0x271a0d00},
    };
    for (const Case& c : cases) {
        session.Remove("t.typed");
        if (c.stored) {
            // An empty vector has no data pointer; Write needs one even for no bytes.
            const void* data = c.stored->empty() ? static_cast<const void*>("") : c.stored->data();
            ASSERT_TRUE(session.Write("t.typed", data, c.stored->size())) << c.what;
        }
        EXPECT_EQ(session.ReadString("t.typed", "dflt"), c.text) << c.what;
        // The 65537-byte value still reads as a number (0x78787878 from "xxxx") even though it is
        // refused as text.
        EXPECT_EQ(session.ReadInt("t.typed", kNoInt), c.number) << c.what;
        EXPECT_EQ(session.ReadBytes("t.typed"), c.stored.value_or(std::vector<uint8_t>{}))
            << c.what;
    }

    EXPECT_TRUE(session.WriteString("t.typed", "Tagmate"));
    EXPECT_EQ(session.ReadBytes("t.typed"), Bytes("Tagmate")); // no terminating zero
    EXPECT_TRUE(session.WriteString("t.typed", ""));
    EXPECT_EQ(session.Size("t.typed"), 0u);
    // A null view is refused, like a null key, and nothing is stored.
    EXPECT_FALSE(session.WriteString("t.none", std::string_view()));
    EXPECT_EQ(session.Size("t.none"), kMissingSize);
    // Each write overwrites the last with exactly four bytes. The loop ends on INT32_MIN, which
    // the next check sees stored as 00 00 00 80.
    for (const int32_t n : {0, -2, 0x12345678, INT32_MIN}) {
        EXPECT_TRUE(session.WriteInt("t.typed", n));
        EXPECT_EQ(session.Size("t.typed"), 4u);
        EXPECT_EQ(session.ReadInt("t.typed", kNoInt), n);
    }
    EXPECT_EQ(session.ReadBytes("t.typed"), (std::vector<uint8_t>{0, 0, 0, 0x80}));
    EXPECT_TRUE(session.Remove("t.typed"));
}

TEST(SessionStorageTest, RemoveAndClear) {
    SessionStorage& session = SessionStorage::Instance();
    ASSERT_TRUE(session.WriteInt("t.a", 1));
    ASSERT_TRUE(session.WriteInt("t.b", 2));
    EXPECT_TRUE(session.Remove("t.a"));
    // Removing a key that is already gone reports false.
    EXPECT_FALSE(session.Remove("t.a"));
    EXPECT_EQ(session.Size("t.a"), kMissingSize);
    EXPECT_EQ(session.ReadInt("t.b", kNoInt), 2);

    // PushState snapshots the whole map. Clear then empties it, and PopState brings back t.b.
    session.PushState();
    EXPECT_TRUE(session.Clear());
    EXPECT_EQ(session.Size("t.b"), kMissingSize);
    session.PopState();
    EXPECT_EQ(session.ReadInt("t.b", kNoInt), 2);
    EXPECT_TRUE(session.Remove("t.b"));
}

TEST(SessionStorageTest, SavedStatesStopAt32) {
    SessionStorage& session = SessionStorage::Instance();
    // Assumes every other test popped what it pushed, since the count starts from the shared
    // singleton.
    ASSERT_EQ(session.SavedStates(), 0u);
    ASSERT_TRUE(session.WriteInt("t.level", 0));
    for (int32_t level = 1; level <= 32; ++level) {
        session.PushState();
        ASSERT_TRUE(session.WriteInt("t.level", level));
    }
    EXPECT_EQ(session.SavedStates(), 32u);
    session.PushState(); // a 33rd: nothing is saved
    EXPECT_EQ(session.SavedStates(), 32u);
    // These writes happen after the last saved snapshot, so no pop can bring them back.
    ASSERT_TRUE(session.WriteInt("t.level", 99));
    ASSERT_TRUE(session.WriteInt("t.extra", 1));

    // Each pop restores the map as it was at its push: the 32nd push saw 31.
    for (int32_t level = 31; level >= 0; --level) {
        session.PopState();
        EXPECT_EQ(session.ReadInt("t.level", kNoInt), level);
        EXPECT_EQ(session.SavedStates(), static_cast<size_t>(level));
    }
    // t.extra did not exist at any of the saved pushes.
    EXPECT_EQ(session.Size("t.extra"), kMissingSize);

    session.PopState(); // nothing saved: nothing changes
    EXPECT_EQ(session.ReadInt("t.level", kNoInt), 0);
    EXPECT_EQ(session.SavedStates(), 0u);
    EXPECT_TRUE(session.Remove("t.level"));
}

TEST(SessionStorageTest, PersistWritesOnlyTheEmptyKey) {
    SessionStorage& session = SessionStorage::Instance();
    const std::vector<uint8_t> entry = Pattern(1000);
    const std::vector<uint8_t> largest = Pattern(kMaxValueSize);
    ASSERT_TRUE(session.Write("", entry.data(), entry.size()));
    ASSERT_TRUE(session.WriteInt("t.other", 5));
    // Persist copies only the empty-key entry to the store, as a binary value. Other keys, such as
    // t.other, stay in the session.
    session.Persist();
    {
        StorageImpl storage;
        EXPECT_EQ(storage.ReadBytes(""), entry);
        EXPECT_EQ(RegistryType(""), reg::kRegBinary);
        EXPECT_EQ(storage.Size("t.other"), kMissingSize);
    }

    ASSERT_TRUE(session.Write("", largest.data(), largest.size()));
    session.Persist();
    // A fresh StorageImpl reads straight from the store, so this checks what was persisted, not
    // what the session holds.
    EXPECT_EQ(StorageImpl().ReadBytes(""), largest);

    // Without an entry the stored value stays; an empty entry deletes it.
    ASSERT_TRUE(session.Remove(""));
    session.Persist();
    EXPECT_EQ(StorageImpl().ReadBytes(""), largest);
    // A zero-size write with a non-null pointer makes an empty entry. Persisting that entry
    // deletes the stored value.
    ASSERT_TRUE(session.Write("", entry.data(), 0));
    session.Persist();
    EXPECT_EQ(StorageImpl().Size(""), kMissingSize);

    // The session entry is still present after Persist, so this cleanup is expected to succeed.
    EXPECT_TRUE(session.Remove(""));
    EXPECT_TRUE(session.Remove("t.other"));
}

class StorageImplTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(storage_.IsOpen()); }
    // The key is shared with the machine and the other tests, so every name used here is removed.
    // Results are ignored because some names are already gone.
    void TearDown() override {
        for (const char* name : {"CF", "BY", "t.name", "t.count", "t.big"})
            storage_.Remove(name);
    }
    StorageImpl storage_;
};

TEST_F(StorageImplTest, BinaryRecords) {
    const char letter = 'A';
    const float ratio = 3.0f;
    // The font letter 'A' widened to int32, a height of 9, and a width field of 5 as four
    // little-endian bytes.
    const std::vector<uint8_t> cf = Record(letter, 9, "\x05\0\0\0");
    // The third field is the float ratio's raw four bytes.
    const std::vector<uint8_t> by = Record(10, 2, &ratio);
    ASSERT_TRUE(storage_.Write("CF", cf.data(), cf.size()));
    ASSERT_TRUE(storage_.Write("BY", by.data(), by.size()));
    EXPECT_EQ(RegistryType("CF"), reg::kRegBinary);
    EXPECT_EQ(storage_.Size("CF"), 12u);
    EXPECT_EQ(storage_.ReadBytes("CF"), cf);
    EXPECT_EQ(StorageImpl().ReadBytes("BY"), by); // another handle sees it

    uint8_t buffer[100] = {};
    const struct {
        void* buffer;
        size_t size;
        size_t read;
    } cases[] = {
        {buffer, 12, 12}, {buffer, 100, 12}, {buffer, 11, 0}, // too small: the query fails
        {nullptr, 12, 0}, {buffer, 0, 0},    {buffer, kMaxValueSize + 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage_.Read("BY", c.buffer, c.size), c.read) << c.size;
    // Checks that the ratio's bytes in the buffer come back as the same float.
    float stored = 0;
    std::memcpy(&stored, buffer + 8, 4);
    EXPECT_EQ(stored, ratio);

    // No bytes removes the value.
    EXPECT_TRUE(storage_.Write("CF", cf.data(), 0));
    EXPECT_EQ(storage_.Size("CF"), kMissingSize);
    EXPECT_FALSE(storage_.Write("CF", nullptr, 0)); // nothing left to remove
    EXPECT_TRUE(storage_.Remove("BY"));
    EXPECT_FALSE(storage_.Remove("BY"));
    // A missing value reads as an empty vector.
    EXPECT_EQ(storage_.ReadBytes("BY"), std::vector<uint8_t>{});
}

TEST_F(StorageImplTest, LargestValue) {
    const std::vector<uint8_t> largest = Pattern(kMaxValueSize);
    const std::vector<uint8_t> tooBig(kMaxValueSize + 1, 1);
    ASSERT_TRUE(storage_.Write("t.big", largest.data(), largest.size()));
    // The failed write leaves the earlier value of kMaxValueSize bytes in place, as the next two
    // checks confirm.
    EXPECT_FALSE(storage_.Write("t.big", tooBig.data(), tooBig.size()));
    EXPECT_EQ(storage_.Size("t.big"), kMaxValueSize);
    EXPECT_EQ(storage_.ReadBytes("t.big"), largest);
    // A value of kMaxValueSize bytes is too long to be text, so ReadString returns the default.
    EXPECT_EQ(storage_.ReadString("t.big", "dflt"), "dflt");
}

TEST_F(StorageImplTest, Strings) {
    EXPECT_TRUE(storage_.WriteString("t.name", "Tagmate 750"));
    // WriteString stores a string value, not binary.
    EXPECT_EQ(RegistryType("t.name"), reg::kRegSz);
    EXPECT_EQ(storage_.ReadString("t.name", "dflt"), "Tagmate 750");

    // The text ends at its first zero byte.
    EXPECT_TRUE(storage_.WriteString("t.name", std::string_view("ab\0cd", 5)));
    EXPECT_EQ(storage_.ReadString("t.name", "dflt"), "ab");

    // The system's narrow functions store strings as UTF-16 and count a
    // terminator or the UTF-16 bytes in the size they report, so on Windows the
    // longest text that reads back is shorter than the longest that writes. This
    // one reads back everywhere.
    const std::string longText(30000, 'w');
    EXPECT_TRUE(storage_.WriteString("t.name", longText));
    EXPECT_EQ(storage_.ReadString("t.name", "dflt"), longText);
    // 65536 characters are accepted as text and 65537 are refused.
    EXPECT_TRUE(storage_.WriteString("t.name", std::string(65536, 'w')));
    EXPECT_FALSE(storage_.WriteString("t.name", std::string(65537, 'v')));
    // Left alone (the system may add a terminating zero to a narrow string).
    const std::vector<uint8_t> kept = storage_.ReadBytes("t.name");
    EXPECT_EQ(std::string(kept.begin(), std::find(kept.begin(), kept.end(), 0)),
              std::string(65536, 'w'));

    // A binary value longer than any text is no text.
    const std::vector<uint8_t> binary(70000, 'b');
    ASSERT_TRUE(storage_.Write("t.name", binary.data(), binary.size()));
    EXPECT_EQ(storage_.ReadString("t.name", "dflt"), "dflt");

    EXPECT_TRUE(storage_.WriteString("t.name", "")); // removes the value
    EXPECT_EQ(storage_.Size("t.name"), kMissingSize);
    EXPECT_EQ(storage_.ReadString("t.name", "dflt"), "dflt");
}

TEST_F(StorageImplTest, Ints) {
    // Round-trips zero, a negative number, a multi-byte pattern and INT32_MIN.
    for (const int32_t n : {0, -5, 0x12345678, INT32_MIN}) {
        EXPECT_TRUE(storage_.WriteInt("t.count", n));
        EXPECT_EQ(storage_.ReadInt("t.count", kNoInt), n);
    }
    // WriteInt stores a DWORD.
    EXPECT_EQ(RegistryType("t.count"), reg::kRegDword);
    EXPECT_EQ(storage_.Size("t.count"), 4u);

    // Anything but four bytes is no number.
    const struct {
        std::vector<uint8_t> stored;
        int32_t number;
    } cases[] = {
        {{1, 2, 3}, kNoInt},
        {{1, 2, 3, 4}, 0x04030201},
        {{1, 2, 3, 4, 5}, kNoInt},
    };
    for (const auto& c : cases) {
        // Raw binary writes bypass WriteInt. Here, unlike SessionStorage, five bytes give no
        // number.
        ASSERT_TRUE(storage_.Write("t.count", c.stored.data(), c.stored.size()));
        EXPECT_EQ(storage_.ReadInt("t.count", kNoInt), c.number) << c.stored.size();
    }
    EXPECT_TRUE(storage_.Remove("t.count"));
    // After removal, ReadInt falls back to its default.
    EXPECT_EQ(storage_.ReadInt("t.count", kNoInt), kNoInt);
}

TEST_F(StorageImplTest, ClearDeletesEveryValueUnlessTheKeyHasSubKeys) {
    ASSERT_TRUE(storage_.WriteInt("CF", 1));
    ASSERT_TRUE(storage_.WriteString("BY", "x"));
    // Clear empties the key, and the same storage_ handle stays usable afterwards.
    EXPECT_TRUE(storage_.Clear());
    EXPECT_TRUE(storage_.IsOpen());
    EXPECT_EQ(storage_.Size("CF"), kMissingSize);
    EXPECT_EQ(storage_.Size("BY"), kMissingSize);
    EXPECT_TRUE(storage_.WriteInt("CF", 2)); // the handle works on the new key
    // A separate handle sees the write made through storage_ after Clear.
    EXPECT_EQ(StorageImpl().ReadInt("CF", kNoInt), 2);

    const std::wstring sub = std::wstring(kKeyPath) + L"\\Sub";
    // A sub-key makes Clear fail, and the values are kept.
    ASSERT_TRUE(reg::RegistryKey::Create(reg::RegistryRoot::CurrentUser, sub).IsOpen());
    EXPECT_FALSE(storage_.Clear());
    EXPECT_TRUE(storage_.IsOpen());
    EXPECT_EQ(storage_.ReadInt("CF", kNoInt), 2);
    EXPECT_EQ(reg::RegistryKey::DeleteKey(reg::RegistryRoot::CurrentUser, sub), reg::kErrorSuccess);
    // Once the sub-key is deleted, Clear succeeds again.
    EXPECT_TRUE(storage_.Clear());
    EXPECT_EQ(storage_.Size("CF"), kMissingSize);
}

#if !defined(_WIN32)
TEST(StorageImplFailureTest, WithoutItsKeyEverythingFailsSoftly) {
    orva::test::TempDir dir;
    // A regular file where the store's parent directory should be means the store cannot be
    // created, so StorageImpl never opens.
    orva::test::WriteFileBytes(dir / "file", {1});
    const ScopedRegistryDir store((dir / "file" / "store").string());

    StorageImpl storage;
    EXPECT_FALSE(storage.IsOpen());
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t buffer[4] = {};
    EXPECT_FALSE(storage.Write("CF", bytes, 4));
    EXPECT_FALSE(storage.Write("CF", nullptr, 0));
    EXPECT_EQ(storage.Read("CF", buffer, 4), 0u);
    // A closed StorageImpl reports size 0, not kMissingSize.
    EXPECT_EQ(storage.Size("CF"), 0u);
    EXPECT_EQ(storage.ReadBytes("CF"), std::vector<uint8_t>{});
    EXPECT_FALSE(storage.Remove("CF"));
    EXPECT_FALSE(storage.Clear());
    EXPECT_FALSE(storage.WriteString("CF", "x"));
    EXPECT_EQ(storage.ReadString("CF", "dflt"), "dflt");
    EXPECT_FALSE(storage.WriteInt("CF", 1));
    EXPECT_EQ(storage.ReadInt("CF", kNoInt), kNoInt);

    // Persisting goes nowhere, and the session keeps its entry.
    SessionStorage& session = SessionStorage::Instance();
    // The session works in memory even though its store cannot open.
    ASSERT_TRUE(session.Write("", bytes, 4));
    session.Persist();
    EXPECT_EQ(session.ReadBytes(""), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_TRUE(session.Remove(""));
    // The failed attempts to open the store left the file in place as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));
}
#endif

} // namespace
