// The registry adapter, against the real registry on Windows (the Wine prefix's
// under Wine) and against the file store elsewhere. Every test works below its
// own key under HKCU\Software\ORVA\TM7xx\Test and deletes it at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/registry.h"
#include "common/text.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
// Parent of every test's own key; TearDown tries to delete it, which only succeeds once no other
// test's key remains below it.
constexpr wchar_t kTestRoot[] = L"Software\\ORVA\\TM7xx\\Test";
constexpr RegistryRoot kHkcu = RegistryRoot::CurrentUser;

// Every character of the literal, its terminating zero included.
template <size_t N> std::vector<uint8_t> Utf16(const char16_t (&text)[N]) {
    // Little-endian UTF-16, low byte first, including the terminating zero: u"ab" gives 61 00 62
    // 00 00 00, so u"USB001\0USB002\0" ends in the two zero characters that close a multi-string.
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// The i >> 11 term shifts the sequence by one every 2048 bytes: byte 2048 is 1, where i * 31 alone
// would repeat the value of byte 0, which is 0. A block written at the wrong offset therefore
// shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    return bytes;
}

// The value's type and bytes, or the error of the first query that failed.
template <class Name>
uint32_t QueryBytes(const RegistryKey& key, Name name, uint32_t& type, std::vector<uint8_t>& out) {
    // The first query passes no buffer and only asks for the size; the buffer is then filled with
    // 0xEE so that bytes the second query did not write stand out, and it is cut to the size that
    // query returns.
    uint32_t size = 0;
    if (const uint32_t error = key.QueryValue(name, &type, nullptr, &size); error != kErrorSuccess)
        return error;
    out.assign(size, 0xEE);
    const uint32_t error = key.QueryValue(name, &type, out.data(), &size);
    out.resize(size);
    return error;
}

uint32_t Dword(const RegistryKey& key, std::string_view name) {
    uint32_t value = 0, size = sizeof value;
    // A failed query is reported here, and the function then returns 0, so the caller's comparison
    // fails as well.
    EXPECT_EQ(key.QueryValue(name, nullptr, &value, &size), kErrorSuccess) << name;
    return value;
}

#if !defined(_WIN32)
// Points an environment variable elsewhere (or unsets it) until the end of the
// scope; the file store looks its folder up on every open.
class ScopedEnv {
public:
    // Remembers the variable's previous value, or nullopt when it was unset, so the destructor can
    // restore either state.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

// Run outside ctest (which names a store in the build folder), the tests keep
// away from the user's own store.
class PrivateStore : public ::testing::Environment {
public:
    // Only when the variable is unset; under ctest it already names a store, which is left as it
    // is.
    void SetUp() override {
        if (std::getenv("TM7XX_REGISTRY_DIR") == nullptr) {
            dir_.emplace();
            ::setenv("TM7XX_REGISTRY_DIR", (dir_->path() / "store").c_str(), 1);
        }
    }
    void TearDown() override {
        // Unsets the variable only when SetUp set it, then removes the temporary folder.
        if (dir_)
            ::unsetenv("TM7XX_REGISTRY_DIR");
        dir_.reset();
    }

private:
    std::optional<test::TempDir> dir_;
};
::testing::Environment* const privateStore = ::testing::AddGlobalTestEnvironment(new PrivateStore);
#endif

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A unique name per test keeps concurrent runs and repeated tests from sharing a key.
        base_ = std::wstring(kTestRoot) + L"\\" + FromUtf8(test::UniqueName("registry"));
        // Primed with a value other than success, so the check proves that Create actually wrote
        // the error.
        uint32_t error = 0xFFFF;
        key_ = RegistryKey::Create(kHkcu, base_, &error);
        ASSERT_TRUE(key_.IsOpen());
        EXPECT_EQ(error, kErrorSuccess);
    }

    void TearDown() override {
        key_.Close();
        // Deepest paths first, because SubKey records each parent before its child and DeleteKey
        // refuses a key that still has subkeys; results are ignored since a test may already have
        // deleted them.
        for (auto it = subKeys_.rbegin(); it != subKeys_.rend(); ++it)
            RegistryKey::DeleteKey(kHkcu, *it);
        // Succeeds only if every subkey is gone, so a key left behind by a test shows up here.
        EXPECT_EQ(RegistryKey::DeleteKey(kHkcu, base_), kErrorSuccess);
        RegistryKey::DeleteKey(kHkcu, kTestRoot); // when no other test is using it
    }

    // base\relative; deleted at the end if a test has not done so itself.
    std::wstring SubKey(const std::wstring& relative) {
        std::wstring path = base_;
        size_t start = 0;
        // The <= makes the loop also handle the segment after the last backslash: "Parent\\Child"
        // records base\Parent and then base\Parent\Child.
        while (start <= relative.size()) {
            size_t end = relative.find(L'\\', start);
            if (end == std::wstring::npos)
                end = relative.size();
            path += L"\\" + relative.substr(start, end - start);
            subKeys_.push_back(path);
            start = end + 1;
        }
        return path;
    }

    std::wstring base_;
    RegistryKey key_;
    // Every path SubKey has produced, parents before children, for TearDown to delete.
    std::vector<std::wstring> subKeys_;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
    const struct Case {
        const wchar_t* name;
        uint32_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {L"Text", kRegSz, Utf16(u"Tagmate 750")},
        {L"EmptyText", kRegSz, {}},
        {L"Path", kRegExpandSz, Utf16(u"%TEMP%\\tm7xx")},
        {L"List", kRegMultiSz, Utf16(u"USB001\0USB002\0")},
        {L"Number", kRegDword, {0x78, 0x56, 0x34, 0x12}},
        {L"Big number", kRegQword, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {L"Empty", kRegBinary, {}},
        {L"Zeros", kRegBinary, {0, 0, 0}},
        {L"Raster", kRegBinary, Pattern(1048576)},
        {L"Odd type", 0x1234, {9}},
    };
    // Every value is written before any is read, so a later write that clobbered an earlier one
    // would be caught.
    for (const Case& c : cases) {
        ASSERT_EQ(key_.SetValue(std::wstring_view(c.name), c.type, c.bytes.data(),
                                static_cast<uint32_t>(c.bytes.size())),
                  kErrorSuccess)
            << ToUtf8(c.name);
    }
    // Read back through a second handle, after every value was written.
    const RegistryKey again = RegistryKey::Open(kHkcu, base_, RegistryAccess::Read);
    ASSERT_TRUE(again.IsOpen());
    for (const Case& c : cases) {
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(QueryBytes(again, std::wstring_view(c.name), type, bytes), kErrorSuccess)
            << ToUtf8(c.name);
        EXPECT_EQ(type, c.type) << ToUtf8(c.name);
        // EXPECT_TRUE with only the size in the message, so a mismatch in the 1 MiB value does not
        // print every byte.
        EXPECT_TRUE(bytes == c.bytes) << ToUtf8(c.name) << ": " << bytes.size() << " bytes";
    }

    // Replacing changes type and size.
    const uint8_t one = 1;
    // The handle opened earlier sees the replacement: 1 MiB of binary data becomes a single byte.
    ASSERT_EQ(key_.SetValue(L"Raster", kRegBinary, &one, 1), kErrorSuccess);
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QueryBytes(again, L"Raster", type, bytes), kErrorSuccess);
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
}

TEST_F(RegistryTest, SizeQueriesAndShortBuffers) {
    const std::vector<uint8_t> value = Pattern(100);
    ASSERT_EQ(key_.SetValue("Record", kRegBinary, value.data(), 100), kErrorSuccess);

    uint32_t type = 0, size = 0;
    EXPECT_EQ(key_.QueryValue("Record", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(type, kRegBinary);
    type = 0;
    // With neither buffer nor size, the query still reports the type.
    EXPECT_EQ(key_.QueryValue("Record", &type, nullptr, nullptr), kErrorSuccess);
    EXPECT_EQ(type, kRegBinary);

    const struct {
        uint32_t buffer;
        uint32_t result;
    } cases[] = {
        {1, kErrorMoreData}, {99, kErrorMoreData}, {100, kErrorSuccess}, {300, kErrorSuccess}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.buffer);
        size = c.buffer;
        // Buffers below 100 bytes get kErrorMoreData; in every case the size is set to the 100
        // bytes needed.
        EXPECT_EQ(key_.QueryValue("Record", nullptr, buffer.data(), &size), c.result) << c.buffer;
        EXPECT_EQ(size, 100u) << c.buffer; // the needed size either way
        if (c.result == kErrorSuccess) {
            EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.begin())) << c.buffer;
        }
    }

    uint8_t buffer[100];
    // A buffer without a size pointer is refused as an invalid parameter.
    EXPECT_EQ(key_.QueryValue("Record", nullptr, buffer, nullptr), kErrorInvalidParameter);
}

TEST_F(RegistryTest, MissingValuesKeysAndHandles) {
    uint32_t size = 0;
    EXPECT_EQ(key_.QueryValue("Missing", nullptr, nullptr, &size), kErrorFileNotFound);
    EXPECT_EQ(key_.QueryValue(L"Missing", nullptr, nullptr, &size), kErrorFileNotFound);
    EXPECT_EQ(key_.DeleteValue("Missing"), kErrorFileNotFound);

    // A missing key and a path below it both report file-not-found, whether opened or deleted.
    for (const std::wstring& path : {base_ + L"\\Missing", base_ + L"\\Missing\\Deeper"}) {
        uint32_t error = 0;
        EXPECT_FALSE(RegistryKey::Open(kHkcu, path, RegistryAccess::All, &error).IsOpen());
        EXPECT_EQ(error, kErrorFileNotFound);
        EXPECT_EQ(RegistryKey::DeleteKey(kHkcu, path), kErrorFileNotFound);
    }

    // No key, or a key moved elsewhere, refuses every value operation.
    RegistryKey moved = std::move(key_);
    EXPECT_TRUE(moved.IsOpen());
    RegistryKey none;
    for (RegistryKey* key : {&key_, &none}) {
        const uint8_t byte = 1;
        EXPECT_FALSE(key->IsOpen());
        EXPECT_EQ(key->QueryValue("Any", nullptr, nullptr, &size), kErrorInvalidHandle);
        EXPECT_EQ(key->SetValue(L"Any", kRegBinary, &byte, 1), kErrorInvalidHandle);
        EXPECT_EQ(key->DeleteValue("Any"), kErrorInvalidHandle);
    }
    // Moved back so that the handle is usable again and TearDown closes it.
    key_ = std::move(moved);
    const uint8_t byte = 2;
    EXPECT_EQ(key_.SetValue("Any", kRegBinary, &byte, 1), kErrorSuccess);
}

TEST_F(RegistryTest, DeleteValueLeavesTheOthers) {
    const uint32_t a = 1, b = 2;
    ASSERT_EQ(key_.SetValue("A", kRegDword, &a, 4), kErrorSuccess);
    ASSERT_EQ(key_.SetValue("B", kRegDword, &b, 4), kErrorSuccess);
    EXPECT_EQ(key_.DeleteValue("A"), kErrorSuccess);
    uint32_t size = 0;
    EXPECT_EQ(key_.QueryValue("A", nullptr, nullptr, &size), kErrorFileNotFound);
    // Deleting a value twice reports file-not-found the second time, and B is untouched.
    EXPECT_EQ(key_.DeleteValue("A"), kErrorFileNotFound);
    EXPECT_EQ(Dword(key_, "B"), 2u);
}

TEST_F(RegistryTest, DeleteKeyOnlyWithoutSubKeys) {
    // Registers both Parent and Parent\Child for cleanup in case the test stops early.
    const std::wstring child = SubKey(L"Parent\\Child");
    const std::wstring parent = base_ + L"\\Parent";
    RegistryKey childKey = RegistryKey::Create(kHkcu, child); // creates the parent too
    ASSERT_TRUE(childKey.IsOpen());
    const uint32_t seven = 7;
    ASSERT_EQ(childKey.SetValue("Seven", kRegDword, &seven, 4), kErrorSuccess);
    RegistryKey parentKey = RegistryKey::Open(kHkcu, parent);
    ASSERT_TRUE(parentKey.IsOpen());
    ASSERT_EQ(parentKey.SetValue("Seven", kRegDword, &seven, 4), kErrorSuccess);

    // Refused with access denied while the child exists, and both keys keep their values.
    EXPECT_EQ(RegistryKey::DeleteKey(kHkcu, parent), kErrorAccessDenied);
    EXPECT_EQ(Dword(parentKey, "Seven"), 7u);
    EXPECT_EQ(Dword(RegistryKey::Open(kHkcu, child), "Seven"), 7u);

    EXPECT_EQ(RegistryKey::DeleteKey(kHkcu, child), kErrorSuccess);
    EXPECT_EQ(RegistryKey::DeleteKey(kHkcu, parent), kErrorSuccess);
    EXPECT_FALSE(RegistryKey::Open(kHkcu, parent).IsOpen());

    // Handles left open on a deleted key fail, even once a key of the same name
    // exists again.
    uint32_t size = 0;
    // An open handle on a deleted key reports kErrorKeyDeleted; recreating a key of that name does
    // not reattach it, and the new key starts without the old value.
    EXPECT_EQ(parentKey.QueryValue("Seven", nullptr, nullptr, &size), kErrorKeyDeleted);
    ASSERT_TRUE(RegistryKey::Create(kHkcu, parent).IsOpen());
    EXPECT_EQ(parentKey.SetValue("Seven", kRegDword, &seven, 4), kErrorKeyDeleted);
    EXPECT_EQ(childKey.DeleteValue("Seven"), kErrorKeyDeleted);
    EXPECT_EQ(RegistryKey::Open(kHkcu, parent).QueryValue("Seven", nullptr, nullptr, &size),
              kErrorFileNotFound);
}

TEST_F(RegistryTest, DefaultValueIsTheEmptyName) {
    const uint8_t unnamed[] = {'d', 'e', 'f'};
    const uint8_t named[] = {'n'};
    ASSERT_EQ(key_.SetValue("", kRegBinary, unnamed, 3), kErrorSuccess);
    ASSERT_EQ(key_.SetValue("Named", kRegBinary, named, 1), kErrorSuccess);

    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    // An empty wide view and an empty narrow view both name the default value.
    ASSERT_EQ(QueryBytes(key_, std::wstring_view(), type, bytes), kErrorSuccess);
    EXPECT_EQ(bytes, std::vector<uint8_t>(unnamed, unnamed + 3));
    ASSERT_EQ(QueryBytes(key_, std::string_view("Named"), type, bytes), kErrorSuccess);
    EXPECT_EQ(bytes, std::vector<uint8_t>{'n'});

    EXPECT_EQ(key_.DeleteValue(L""), kErrorSuccess);
    EXPECT_EQ(QueryBytes(key_, std::string_view(), type, bytes), kErrorFileNotFound);
    EXPECT_EQ(QueryBytes(key_, std::string_view("Named"), type, bytes), kErrorSuccess);
}

TEST_F(RegistryTest, NarrowAndWideNamesAndAnyCaseReachTheSameValue) {
    const uint32_t five = 5, seven = 7;
    ASSERT_EQ(key_.SetValue("Width", kRegDword, &five, 4), kErrorSuccess);
    uint32_t value = 0, size = 4;
    EXPECT_EQ(key_.QueryValue(L"Width", nullptr, &value, &size), kErrorSuccess);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(Dword(key_, "WIDTH"), 5u);

    // The name differs only in case, so this replaces the value rather than adding one.
    ASSERT_EQ(key_.SetValue(L"wIDTH", kRegDword, &seven, 4), kErrorSuccess); // replaces
    EXPECT_EQ(Dword(key_, "Width"), 7u);

    // Key paths ignore case too.
    std::wstring upper = base_;
    // The whole key path in upper case, base included, must still open the same key.
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(Dword(RegistryKey::Open(kHkcu, upper), "width"), 7u);

    EXPECT_EQ(key_.DeleteValue(L"WIDTH"), kErrorSuccess);
    EXPECT_EQ(key_.QueryValue("Width", nullptr, nullptr, &size), kErrorFileNotFound);
}

TEST_F(RegistryTest, ReadAccessRefusesChanges) {
    const uint32_t one = 1;
    ASSERT_EQ(key_.SetValue("One", kRegDword, &one, 4), kErrorSuccess);
    RegistryKey reader = RegistryKey::Open(kHkcu, base_, RegistryAccess::Read);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(Dword(reader, "One"), 1u);
    // A handle opened for reading refuses changes with access denied, and the value stays.
    EXPECT_EQ(reader.SetValue("One", kRegDword, &one, 4), kErrorAccessDenied);
    EXPECT_EQ(reader.DeleteValue("One"), kErrorAccessDenied);
    EXPECT_EQ(Dword(key_, "One"), 1u);
}

TEST_F(RegistryTest, ConcurrentWritersToOneKeyLoseNothing) {
    constexpr uint32_t kWriters = 4, kValuesEach = 25;
    std::vector<std::thread> writers;
    // Four threads, each on its own handle, write 25 distinct names: writer 3's last value is
    // named "3024" and holds 3024.
    for (uint32_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            RegistryKey key = RegistryKey::Open(kHkcu, base_);
            for (uint32_t i = 0; i < kValuesEach; ++i) {
                const uint32_t value = w * 1000 + i;
                // The result is not checked in the thread; the reads afterwards through key_ show
                // whether any write was lost.
                key.SetValue(std::to_string(value), kRegDword, &value, 4);
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    for (uint32_t w = 0; w < kWriters; ++w) {
        for (uint32_t i = 0; i < kValuesEach; ++i) {
            const uint32_t value = w * 1000 + i;
            EXPECT_EQ(Dword(key_, std::to_string(value)), value);
        }
    }
}

#if !defined(_WIN32)
// Every file under root, relative to it.
std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
    std::vector<std::string> files;
    // Directories are listed too, since the iterator yields them as well as files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files.push_back(std::filesystem::relative(entry.path(), root).string());
    return files;
}

TEST(RegistryStoreTest, HostileKeyPathsStayInsideTheStore) {
    test::TempDir outer;
    const ScopedEnv store("TM7XX_REGISTRY_DIR", (outer / "store").string());
    // Parent references, absolute and drive paths, percent escapes, the store's own file names,
    // non-ASCII and control characters, and 300- and 301-character names that differ only in their
    // last character.
    const std::wstring paths[] = {
        L"..\\..\\escape",
        L"..",
        L".",
        L"/etc",
        L"/tmp\\x",
        L"a/../../b",
        L"%2E%2E",
        L"C:\\Windows",
        L".values",
        L".lock",
        L"\u00e9t\u00e9\\caf\u00e9",
        std::wstring(300, L'k'),
        std::wstring(300, L'k') + L"x",
        L"tab\there",
        L"nul\u0001x",
    };
    // The loop index is stored as the value, so reading it back shows which key a path reached.
    for (uint32_t i = 0; i < std::size(paths); ++i) {
        RegistryKey key = RegistryKey::Create(kHkcu, paths[i]);
        ASSERT_TRUE(key.IsOpen()) << ToUtf8(paths[i]);
        ASSERT_EQ(key.SetValue("Index", kRegDword, &i, 4), kErrorSuccess) << ToUtf8(paths[i]);
    }
    // Each path is its own key: no two of them landed in the same folder.
    for (uint32_t i = 0; i < std::size(paths); ++i)
        EXPECT_EQ(Dword(RegistryKey::Open(kHkcu, paths[i]), "Index"), i) << ToUtf8(paths[i]);

    // Nothing is created beside the store folder.
    for (const std::string& file : FilesUnder(outer.path()))
        EXPECT_EQ(file.rfind("store", 0), 0u) << file;
    // Inside the store there is only the lock file and the HKCU tree; a key named ".values" or
    // ".lock" must not land on the store's own files.
    for (const std::string& file : FilesUnder(outer / "store"))
        EXPECT_TRUE(file == ".lock" || file.rfind("HKCU", 0) == 0) << file;
}

TEST(RegistryStoreTest, EnvironmentChoosesTheStoreOnEveryOpen) {
    test::TempDir dir;
    const std::string home = (dir / "home").string(), xdg = (dir / "xdg").string(),
                      named = (dir / "named").string();
    // The registry-dir and config-home variables (nullopt unsets them) and the folder expected to
    // hold the store; an empty dir and a relative config home both fall back to HOME.
    const struct {
        std::optional<std::string> registryDir, configHome;
        std::string expected;
    } cases[] = {
        {named, xdg, named},
        {std::nullopt, xdg, xdg + "/tm7xx/registry"},
        {std::nullopt, std::nullopt, home + "/.config/tm7xx/registry"},
        {std::string(), std::string("relative"), home + "/.config/tm7xx/registry"},
    };
    // HOME points into the temporary folder for every case, so the fallback never reaches the
    // user's own store.
    const ScopedEnv homeEnv("HOME", home);
    uint32_t index = 0;
    for (const auto& c : cases) {
        const ScopedEnv registryEnv("TM7XX_REGISTRY_DIR", c.registryDir);
        const ScopedEnv configEnv("XDG_CONFIG_HOME", c.configHome);
        RegistryKey key = RegistryKey::Create(RegistryRoot::LocalMachine, L"Software\\ORVA\\TM7xx");
        ASSERT_TRUE(key.IsOpen()) << c.expected;
        ++index;
        ASSERT_EQ(key.SetValue("Index", kRegDword, &index, 4), kErrorSuccess);
        // The key path appears lower-cased below an HKLM folder in the chosen store.
        EXPECT_TRUE(std::filesystem::is_directory(c.expected + "/HKLM/software/orva/tm7xx"))
            << c.expected;
        EXPECT_EQ(Dword(key, "Index"), index) << c.expected;
    }
    // Each store kept its own value; the last two cases shared one.
    const ScopedEnv registryEnv("TM7XX_REGISTRY_DIR", named);
    // The named store still holds 1 from the first case, while HOME's store, shared by the last
    // two cases, has been overwritten.
    EXPECT_EQ(
        Dword(RegistryKey::Open(RegistryRoot::LocalMachine, L"Software\\ORVA\\TM7xx"), "Index"),
        1u);
    // The same path under the current-user root is a different key, and it was never created in
    // this store.
    EXPECT_FALSE(RegistryKey::Open(kHkcu, L"Software\\ORVA\\TM7xx").IsOpen());
}

TEST(RegistryStoreTest, ForeignValuesFileIsReportedAndKept) {
    test::TempDir dir;
    const ScopedEnv store("TM7XX_REGISTRY_DIR", dir.path().string());
    RegistryKey key = RegistryKey::Create(kHkcu, L"Damaged");
    ASSERT_TRUE(key.IsOpen());
    const std::filesystem::path values = dir / "HKCU" / "damaged" / ".values";
    const std::vector<uint8_t> foreign = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
    test::WriteFileBytes(values, foreign);

    const uint32_t one = 1;
    uint32_t size = 0;
    // A values file the store did not write makes every value operation fail with kErrorBadDb, and
    // the file is left at its size.
    EXPECT_EQ(key.QueryValue("Any", nullptr, nullptr, &size), kErrorBadDb);
    EXPECT_EQ(key.SetValue("Any", kRegDword, &one, 4), kErrorBadDb);
    EXPECT_EQ(key.DeleteValue("Any"), kErrorBadDb);
    EXPECT_EQ(std::filesystem::file_size(values), foreign.size());

    // A values file cut short inside a value is no better.
    ASSERT_EQ(RegistryKey::DeleteKey(kHkcu, L"Damaged"), kErrorSuccess);
    key = RegistryKey::Create(kHkcu, L"Damaged");
    ASSERT_EQ(key.SetValue("Any", kRegDword, &one, 4), kErrorSuccess);
    // One byte is cut from the end, inside the only value.
    std::filesystem::resize_file(values, std::filesystem::file_size(values) - 1);
    EXPECT_EQ(key.QueryValue("Any", nullptr, nullptr, &size), kErrorBadDb);
}
#endif

} // namespace
