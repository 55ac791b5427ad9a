// The driver settings store and tm7xx settings, against the registry's
// HKEY_LOCAL_MACHINE: the Wine prefix's under Wine, a file store of this
// process's own elsewhere. Every test starts and ends without the three keys,
// so on Windows run these only where no driver's settings are to be kept (the
// Wine prefix, a scratch machine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/settings_command.h"
#include "common/registry.h"
#include "common/text.h"
#include "settings/driver_settings.h"
#include "settings/utility_settings.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
// Every key these tests create, read or delete is under HKEY_LOCAL_MACHINE.
constexpr RegistryRoot kHklm = RegistryRoot::LocalMachine;
constexpr DriverSettingsKey kMain = DriverSettingsKey::Main;
constexpr DriverSettingsKey kDebug = DriverSettingsKey::Debug;
constexpr DriverSettingsKey kZpl = DriverSettingsKey::Zpl;

// The results of the delete calls are not checked, so the helper can run whether or not each key
// was created. The utility's own key is deleted last.
void DeleteKeys() {
    // Sub-keys first: a key with sub-keys cannot be deleted.
    RegistryKey::DeleteKey(kHklm, DriverSettingsKeyPath(kDebug));
    RegistryKey::DeleteKey(kHklm, DriverSettingsKeyPath(kZpl));
    RegistryKey::DeleteKey(kHklm, DriverSettingsKeyPath(kMain));
    RegistryKey::DeleteKey(kHklm, kUtilitySettingsKeyPath);
}

// Looks a name up in the driver table. An unknown name throws with that name, so a misspelt name
// in a test fails loudly instead of testing nothing.
const DriverSettingField& Field(std::string_view name) {
    const DriverSettingField* field = FindDriverSettingField(name);
    if (field == nullptr)
        throw std::invalid_argument("no setting " + std::string(name));
    return *field;
}

// Writes raw bytes under any registry type, so tests can plant values that the loader has to cope
// with. An ASSERT failure here returns from this helper only, and the caller carries on.
void StoreBytes(DriverSettingsKey where, std::string_view name, uint32_t type,
                const std::vector<uint8_t>& bytes) {
    RegistryKey key = RegistryKey::Create(kHklm, DriverSettingsKeyPath(where));
    ASSERT_TRUE(key.IsOpen());
    ASSERT_EQ(key.SetValue(std::wstring_view(FromUtf8(name)), type, bytes.data(),
                           static_cast<uint32_t>(bytes.size())),
              kErrorSuccess);
}

// Lays the number out little-endian, the low byte first: 0x12345678 gives 78 56 34 12.
std::vector<uint8_t> Le32(uint32_t number) {
    return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
}

// Stores the number as the driver's tools do, in the field's own key.
void Store(std::string_view name, uint32_t number) {
    StoreBytes(Field(name).key, name, kRegDword, Le32(number));
}

// Every value any of the three keys holds under one of the 22 names, so that
// a value written to the wrong key shows up too: "Key\Name" -> number.
std::map<std::string, uint32_t> StoredValues() {
    // Keys that cannot be opened are skipped. A value that does not query into four bytes is
    // skipped too, and any value that is read must be a 4-byte DWORD. The map key is the last
    // component of the key path plus the field name, for example Zpl\Resolution.
    std::map<std::string, uint32_t> values;
    for (const DriverSettingsKey where : {kMain, kDebug, kZpl}) {
        const RegistryKey key =
            RegistryKey::Open(kHklm, DriverSettingsKeyPath(where), RegistryAccess::Read);
        if (!key)
            continue;
        for (const DriverSettingField& field : DriverSettingFields()) {
            uint8_t bytes[4] = {};
            uint32_t type = 0, size = sizeof bytes;
            if (key.QueryValue(std::wstring_view(FromUtf8(field.name)), &type, bytes, &size) !=
                kErrorSuccess)
                continue;
            EXPECT_EQ(type, kRegDword) << field.name;
            EXPECT_EQ(size, 4u) << field.name;
            const std::string path = ToUtf8(DriverSettingsKeyPath(where));
            // Rebuilds the little-endian number. The top byte is cast to unsigned first, because
            // shifting a promoted int with a value of 0x80 or more left by 24 would overflow.
            values[path.substr(path.rfind('\\') + 1) + "\\" + std::string(field.name)] =
                bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        }
    }
    return values;
}

// The fields that have a value, by name.
std::map<std::string, uint32_t> Values(const DriverSettings& settings) {
    // Fields whose Get gives nothing are left out, so an empty map means no field is set.
    std::map<std::string, uint32_t> values;
    for (const DriverSettingField& field : DriverSettingFields())
        if (const auto number = field.Get(settings))
            values[std::string(field.name)] = *number;
    return values;
}

// A record with every field set to something other than its default.
DriverSettings AllSet() {
    // Booleans are flipped and numbers are raised by two, so each field differs from its default.
    // The fixed values after the loop replace numbers that loading would change, such as
    // ZplDialect 0+2, which loads as unset.
    DriverSettings settings;
    for (const DriverSettingField& field : DriverSettingFields())
        field.Set(settings, field.kind == DriverSettingKind::Boolean ? !field.Default()
                                                                     : field.Default() + 2);
    // ...and that loads as it was saved.
    settings.LabelDispatchMode = 1;
    settings.TraceDetail = 0x03;
    settings.Resolution = 300;
    settings.Rotation = 90;
    settings.OffsetY = -7;
    settings.ZplDialect = 1;
    return settings;
}

#if !defined(_WIN32)
using orva::test::ScopedRegistryDir;

// ctest runs every test case as a process of its own, in parallel, and all of
// them use the same three keys: each process gets a store of its own, also when
// run by hand.
class PrivateStore : public ::testing::Environment {
  public:
    // One temporary folder per test process holds the store for the whole run. TearDown drops the
    // scoped store before its folder, the reverse of the order they were made.
    void SetUp() override {
        dir_.emplace();
        store_.emplace((dir_->path() / "store").string());
    }
    void TearDown() override {
        store_.reset();
        dir_.reset();
    }

  private:
    std::optional<test::TempDir> dir_;
    std::optional<ScopedRegistryDir> store_;
};
::testing::Environment* const privateStore = ::testing::AddGlobalTestEnvironment(new PrivateStore);
#endif

class DriverSettingsTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp skips the test body. A test therefore never runs on top of values
    // left behind by another.
    void SetUp() override {
        DeleteKeys();
        ASSERT_TRUE(StoredValues().empty());
    }
    void TearDown() override { DeleteKeys(); }
};

// The rows give the expected table in order. For each entry, the loop checks the name, key, kind
// and default, that lookup returns that very entry, and that Set on one shared record adds exactly
// one more value.
TEST(DriverSettingFieldsTest, TableDescribesEveryFieldInRecordOrder) {
    const struct Row {
        const char* name;
        DriverSettingsKey key;
        DriverSettingKind kind;
        uint32_t defaultNumber;
    } rows[] = {
        {"LabelDispatchMode", kMain, DriverSettingKind::Signed, 0},
        {"LabelCompressMode", kMain, DriverSettingKind::Signed, 3},
        {"MinBatteryLevel", kMain, DriverSettingKind::Unsigned, 20},
        {"PortReadTimeout", kMain, DriverSettingKind::Unsigned, 15000},
        {"PortWriteTimeout", kMain, DriverSettingKind::Unsigned, 15000},
        {"PdChunkLines", kMain, DriverSettingKind::Signed, 200},
        {"HorzLabelOffset", kMain, DriverSettingKind::Boolean, 0},
        {"CheckLockedPrinter", kMain, DriverSettingKind::Boolean, 1},
        {"SendIPHs", kMain, DriverSettingKind::Boolean, 1},
        {"PrintEmptyLabel", kMain, DriverSettingKind::Boolean, 0},
        {"UnlockOnError", kMain, DriverSettingKind::Boolean, 0},
        {"RecoverLanComm", kMain, DriverSettingKind::Boolean, 0},
        {"TrimTapeLabel", kMain, DriverSettingKind::Boolean, 0},
        {"DebugLevel", kDebug, DriverSettingKind::Unsigned, 0},
        {"TraceDetail", kDebug, DriverSettingKind::BitSet, 0},
        {"TestMode", kDebug, DriverSettingKind::BitSet, 0},
        {"Resolution", kZpl, DriverSettingKind::Unsigned, 200},
        {"Rotation", kZpl, DriverSettingKind::Unsigned, 0},
        {"OffsetX", kZpl, DriverSettingKind::Signed, 0},
        {"OffsetY", kZpl, DriverSettingKind::Signed, 0},
        {"AntiAlias", kZpl, DriverSettingKind::Boolean, 0},
        {"ZplDialect", kZpl, DriverSettingKind::Unsigned, 0},
        {"MediaWidth", kZpl, DriverSettingKind::Unsigned, 0},
        {"MediaLength", kZpl, DriverSettingKind::Unsigned, 0},
    };
    const auto fields = DriverSettingFields();
    ASSERT_EQ(fields.size(), std::size(rows));
    DriverSettings each;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Row& row = rows[i];
        const DriverSettingField& field = fields[i];
        EXPECT_EQ(field.name, row.name);
        EXPECT_EQ(field.key, row.key) << row.name;
        EXPECT_EQ(field.kind, row.kind) << row.name;
        EXPECT_EQ(field.Default(), row.defaultNumber) << row.name;
        // A default-built record has no values, so ValueOrDefault falls back to the table's
        // default.
        EXPECT_EQ(field.ValueOrDefault(DriverSettings{}), row.defaultNumber) << row.name;
        EXPECT_EQ(FindDriverSettingField(row.name), &field);
        // Each entry reaches its own field and no other.
        field.Set(each, 1);
        // After entries 0 to i are set, i+1 values are present only if each Set reached a field
        // that no earlier entry touched.
        EXPECT_EQ(Values(each).size(), i + 1) << row.name;
    }
    // Lookup ignores case but needs the whole name, so a prefix or an empty name finds nothing.
    EXPECT_EQ(FindDriverSettingField("portreadTIMEOUT"), &fields[3]);
    EXPECT_EQ(FindDriverSettingField("PortReadTimeou"), nullptr);
    EXPECT_EQ(FindDriverSettingField(""), nullptr);

    EXPECT_EQ(DriverSettingsKeyPath(kMain), L"Software\\ORVA\\TM7xx");
    EXPECT_EQ(DriverSettingsKeyPath(kDebug), L"Software\\ORVA\\TM7xx\\Debug");
    EXPECT_EQ(DriverSettingsKeyPath(kZpl), L"Software\\ORVA\\TM7xx\\Zpl");
}

// Set takes the registry's unsigned bits: 0xFFFFFFFB becomes -5 in a signed field, and Get gives
// the same bits back. Any non-zero number sets a boolean, which reads back as 1. nullopt clears
// the field.
TEST(DriverSettingFieldsTest, NumbersPassAsTheRegistryHoldsThem) {
    DriverSettings settings;
    Field("OffsetX").Set(settings, 0xFFFFFFFBu);
    EXPECT_EQ(settings.OffsetX, -5);
    EXPECT_EQ(Field("OffsetX").Get(settings), 0xFFFFFFFBu);
    Field("AntiAlias").Set(settings, 7);
    EXPECT_EQ(settings.AntiAlias, true);
    EXPECT_EQ(Field("AntiAlias").Get(settings), 1u);
    Field("AntiAlias").Set(settings, std::nullopt);
    EXPECT_FALSE(settings.AntiAlias.has_value());

    settings.Resolution = 600;
    // The free ValueOrDefault reads a member through a pointer and falls back to the table's
    // default when it is unset. The result has the member's own type: bool for SendIPHs, signed
    // for LabelCompressMode.
    EXPECT_EQ(ValueOrDefault(settings, &DriverSettings::Resolution), 600u);
    EXPECT_EQ(ValueOrDefault(settings, &DriverSettings::Rotation), 0u);
    EXPECT_TRUE(ValueOrDefault(settings, &DriverSettings::SendIPHs));
    EXPECT_EQ(ValueOrDefault(settings, &DriverSettings::LabelCompressMode), 3);
}

// With no keys, Load leaves the record exactly as default-built.
TEST_F(DriverSettingsTest, NoKeysMeansNoValuesAndThePagesDefaultsWriteOnlyTraceDetail) {
    DriverSettings loaded;
    Load(loaded);
    EXPECT_EQ(loaded, DriverSettings{});

    // What the Settings page reads back from its controls when nothing was
    // touched: every field it edits at the default it showed, "Log Basic Flow"
    // always on.
    DriverSettings edited = loaded;
    edited.PortReadTimeout = 15000;
    edited.PortWriteTimeout = 15000;
    edited.PdChunkLines = 200;
    edited.MinBatteryLevel = 20;
    edited.PrintEmptyLabel = edited.UnlockOnError = edited.TrimTapeLabel = false;
    edited.DebugLevel = 0;
    edited.TestMode = 0;
    edited.TraceDetail = 0x01;
    edited.Resolution = 200;
    edited.Rotation = 0;
    edited.AntiAlias = false;
    edited.OffsetX = edited.OffsetY = 0;

    // Every edited value equals its default except TraceDetail, whose 0x01 differs from its
    // default of 0. So the merge takes that one field.
    EXPECT_EQ(MergeChanges(loaded, edited), 1);
    EXPECT_EQ(Values(loaded), (std::map<std::string, uint32_t>{{"TraceDetail", 1}}));
    ASSERT_TRUE(Save(loaded));
    // Only fields that have a value are written, so the single value lands in the Debug key.
    EXPECT_EQ(StoredValues(), (std::map<std::string, uint32_t>{{"Debug\\TraceDetail", 1}}));
    // Saving again without changes: the merge finds nothing left to take.
    EXPECT_EQ(MergeChanges(loaded, edited), 0);
}

// Each case plants one number and loads it alone. Timeouts are clamped to 1000–60000, battery
// level to 5–50 and dispatch mode to 0 or 1. MediaWidth is capped at 32000, and TraceDetail always
// gains bit 0x01. DebugLevel 3 and ZplDialect 2 load as unset. LabelCompressMode, PdChunkLines and
// OffsetY pass through unchanged.
TEST_F(DriverSettingsTest, LoadingNormalisesStoredNumbers) {
    const struct Case {
        const char* name;
        uint32_t stored;
        std::optional<uint32_t> loaded;
    } cases[] = {
        {"PortReadTimeout", 100, 1000},
        {"PortReadTimeout", 70000, 60000},
        {"PortReadTimeout", 20000, 20000},
        {"PortWriteTimeout", 999, 1000},
        {"PortWriteTimeout", 60001, 60000},
        {"MinBatteryLevel", 4, 5},
        {"MinBatteryLevel", 51, 50},
        {"LabelDispatchMode", static_cast<uint32_t>(-3), 0},
        {"LabelDispatchMode", 7, 1},
        {"LabelCompressMode", static_cast<uint32_t>(-3), static_cast<uint32_t>(-3)},
        {"PdChunkLines", 50000, 50000},
        {"Resolution", 250, 300},
        {"Resolution", 601, 600},
        {"Resolution", 0, 150},
        {"Resolution", 150, 150},
        {"Resolution", 201, 300},
        {"Rotation", 100, 90},
        {"Rotation", 315, 0},
        {"Rotation", 225, 270},
        {"Rotation", 134, 90},
        {"Rotation", 0xFFFFFFFF, 0}, // + 45 wraps round to 44
        {"DebugLevel", 2, 2},
        {"DebugLevel", 3, std::nullopt},
        {"TraceDetail", 0x10, 0x11},
        {"TraceDetail", 0, 0x01},
        {"TestMode", 0x0C, 0x0C},
        {"CheckLockedPrinter", 0, 0},
        {"AntiAlias", 0x100, 1},
        {"ZplDialect", 1, 1},
        {"ZplDialect", 2, std::nullopt}, // no such dialect: the driver's applies
        {"MediaLength", 1218, 1218},
        {"MediaWidth", 99999, 32000}, // no label is wider
        {"OffsetY", static_cast<uint32_t>(-40), static_cast<uint32_t>(-40)},
    };
    // Deleting the keys for each case means every load sees only the one planted value, so the
    // expected map has at most one entry.
    for (const Case& c : cases) {
        DeleteKeys();
        Store(c.name, c.stored);
        DriverSettings settings;
        Load(settings);
        std::map<std::string, uint32_t> expected;
        if (c.loaded)
            expected[c.name] = *c.loaded;
        EXPECT_EQ(Values(settings), expected) << c.name << " stored as " << c.stored;
    }
}

TEST_F(DriverSettingsTest, ValuesThatCannotBeRead) {
    // The type does not matter; only a value of up to 4 bytes can be read.
    StoreBytes(kMain, "PdChunkLines", kRegBinary, {0x34, 0x12});
    StoreBytes(kMain, "LabelCompressMode", kRegSz, {'7', 0, 0, 0});
    StoreBytes(kMain, "PortWriteTimeout", kRegQword, {0x20, 0x4E, 0, 0, 0, 0, 0, 0});
    StoreBytes(kZpl, "OffsetX", kRegBinary, {1, 2, 3, 4, 5});
    Store("DebugLevel", 3);

    // Where a value cannot be read, four fields lose theirs, TraceDetail,
    // Resolution and Rotation keep theirs normalised, the others keep theirs.
    DriverSettings settings = AllSet();
    settings.TraceDetail = 0x10;
    settings.Resolution = 250;
    settings.Rotation = 100;
    settings.DebugLevel = 1;
    // The 2-byte and string values are read whatever their type. Bytes 34 12 read little-endian
    // give 0x1234, and '7' 0 0 0 gives the code of '7'. The 8-byte PortWriteTimeout and the 5-byte
    // OffsetX cannot be read.
    DriverSettings expected = settings;
    Load(settings);
    expected.PdChunkLines = 0x1234;
    expected.LabelCompressMode = '7';
    expected.LabelDispatchMode.reset();
    expected.MinBatteryLevel.reset();
    expected.PortReadTimeout.reset();
    expected.PortWriteTimeout.reset();
    // None of these three is in the store, yet each is normalised from what the record held: 0x10
    // gains bit 0x01, 250 becomes 300 and 100 becomes 90.
    expected.TraceDetail = 0x11;
    expected.Resolution = 300;
    expected.Rotation = 90;
    EXPECT_EQ(Values(settings), Values(expected));

    // A key that cannot be opened leaves its fields exactly as they were.
    DeleteKeys();
    DriverSettings untouched = AllSet();
    untouched.TraceDetail = 0x10;
    untouched.Resolution = 250;
    // TraceDetail 0x10 and Resolution 250 would be normalised if a key were open. Here they must
    // come back exactly as they were.
    const DriverSettings before = untouched;
    Load(untouched);
    EXPECT_EQ(untouched, before);
}

// Each case sets one field in both records. An edited value is taken only when it differs from
// what applies now: the current value, or else the default. An unset edited value never clears the
// current one, as the 20000-to-unset case shows.
TEST(DriverSettingsMergeTest, ChangesAreValuesThatDifferFromWhatApplies) {
    const struct Case {
        const char* name;
        std::optional<uint32_t> current, edited;
        bool change;
    } cases[] = {
        {"PortReadTimeout", std::nullopt, std::nullopt, false},
        {"PortReadTimeout", std::nullopt, 15000, false}, // the default, left unset
        {"PortReadTimeout", std::nullopt, 20000, true},
        {"PortReadTimeout", 20000, 20000, false},
        {"PortReadTimeout", 20000, 15000, true}, // back to the default, now written
        {"PortReadTimeout", 20000, std::nullopt, false},
        {"CheckLockedPrinter", std::nullopt, 1, false},
        {"CheckLockedPrinter", std::nullopt, 0, true},
        {"OffsetX", std::nullopt, static_cast<uint32_t>(-1), true},
        {"DebugLevel", 1, 0, true},
    };
    for (const Case& c : cases) {
        const DriverSettingField& field = Field(c.name);
        DriverSettings current, edited;
        field.Set(current, c.current);
        field.Set(edited, c.edited);
        const int changes = MergeChanges(current, edited);
        EXPECT_EQ(changes, c.change ? 1 : 0) << c.name;
        // After the merge, the current record holds the edited value when it was taken and its own
        // value otherwise, and no other field gains a value.
        EXPECT_EQ(field.Get(current), c.change ? c.edited : c.current) << c.name;
        EXPECT_EQ(Values(current).size(), field.Get(current) ? 1u : 0u) << c.name;
    }

    // Several at once are counted; untouched fields of the current record stay.
    DriverSettings current;
    current.LabelCompressMode = 1;
    current.Resolution = 300;
    DriverSettings edited = current;
    edited.Resolution = 600;
    edited.TraceDetail = 0x05;
    edited.SendIPHs = true;
    edited.AntiAlias = true;
    EXPECT_EQ(MergeChanges(current, edited), 3);
    EXPECT_EQ(
        Values(current),
        (std::map<std::string, uint32_t>{
            {"AntiAlias", 1}, {"LabelCompressMode", 1}, {"Resolution", 600}, {"TraceDetail", 5}}));
}

// Each case saves one field alone and reads the store back. The written number is clamped:
// PdChunkLines to 32000 (so -1, held as 0xFFFFFFFF, also writes 32000), timeouts to 1000–60000 and
// battery level to 5–50. Numbers that loading would correct, such as dispatch mode 5, are written
// as given.
TEST_F(DriverSettingsTest, SavingLimitsTheWrittenNumberOnly) {
    const struct Case {
        const char* name;
        uint32_t value;
        const char* where;
        uint32_t written;
    } cases[] = {
        {"PdChunkLines", 50000, "TM7xx", 32000},
        {"PdChunkLines", static_cast<uint32_t>(-1), "TM7xx", 32000},
        {"PdChunkLines", 32000, "TM7xx", 32000},
        {"PortReadTimeout", 500, "TM7xx", 1000},
        {"PortWriteTimeout", 70000, "TM7xx", 60000},
        {"MinBatteryLevel", 80, "TM7xx", 50},
        {"MinBatteryLevel", 0, "TM7xx", 5},
        {"LabelDispatchMode", 5, "TM7xx", 5}, // corrected on reading, not on writing
        {"SendIPHs", 0, "TM7xx", 0},
        {"TestMode", 0x0F, "Debug", 0x0F},
        {"Resolution", 250, "Zpl", 250},
        {"OffsetX", static_cast<uint32_t>(-5), "Zpl", 0xFFFFFFFB},
        {"AntiAlias", 1, "Zpl", 1},
        {"ZplDialect", 1, "Zpl", 1},
    };
    for (const Case& c : cases) {
        DeleteKeys();
        DriverSettings settings;
        Field(c.name).Set(settings, c.value);
        const DriverSettings kept = settings;
        ASSERT_TRUE(Save(settings)) << c.name;
        // Clamping applies only to what is written, and the record passed to Save keeps its
        // number.
        EXPECT_EQ(settings, kept);
        EXPECT_EQ(StoredValues(), (std::map<std::string, uint32_t>{
                                      {std::string(c.where) + "\\" + c.name, c.written}}))
            << c.name << " = " << c.value;
    }
}

// AllSet gives every field a value, so all 24 are written. The fixed values in it survive load
// normalisation, so the loaded record compares equal.
TEST_F(DriverSettingsTest, SaveThenLoadGivesTheRecordBack) {
    const DriverSettings saved = AllSet();
    ASSERT_TRUE(Save(saved));
    EXPECT_EQ(StoredValues().size(), 24u);
    DriverSettings loaded;
    Load(loaded);
    EXPECT_EQ(loaded, saved);
}

#if !defined(_WIN32)
// The store would have to live under a regular file, so no key can be created. Save reports
// failure and Load finds nothing to read.
TEST(DriverSettingsSaveFailureTest, AKeyThatCannotBeCreated) {
    test::TempDir dir;
    {
        std::ofstream(dir / "file") << "not a folder";
        const ScopedRegistryDir store((dir / "file" / "store").string());
        EXPECT_FALSE(Save(AllSet()));
        DriverSettings settings;
        Load(settings);
        EXPECT_EQ(settings, DriverSettings{});
    }

    // The keys before the one that fails are written; the ones after it are not.
    const ScopedRegistryDir store((dir / "store").string());
    // Creating the main key first makes the store's folders exist, so the blocking file can be
    // placed where the Debug key's folder would go.
    ASSERT_TRUE(RegistryKey::Create(kHklm, DriverSettingsKeyPath(kMain)).IsOpen());
    // The file store keeps a key as a folder of the lower-cased name.
    std::ofstream(dir / "store" / "HKLM" / "software" / "orva" / "tm7xx" / "debug") << "blocked";
    DriverSettings settings;
    settings.PortReadTimeout = 20000;
    settings.TraceDetail = 1;
    settings.Resolution = 300;
    EXPECT_FALSE(Save(settings));
    // Keys are written main, then Debug, then Zpl. The Debug key cannot be created, so the save
    // stops there: PortReadTimeout is stored, but Resolution in the Zpl key is not.
    EXPECT_EQ(StoredValues(), (std::map<std::string, uint32_t>{{"TM7xx\\PortReadTimeout", 20000}}));
}

// Unlike a key that cannot be created, a failed value write does not end the save. Debug's two
// values are lost, the main and Zpl values are stored, and Save still reports failure.
TEST(DriverSettingsSaveFailureTest, AFailedWriteDoesNotStopTheOthers) {
    test::TempDir dir;
    const ScopedRegistryDir store((dir / "store").string());
    ASSERT_TRUE(RegistryKey::Create(kHklm, DriverSettingsKeyPath(kDebug)).IsOpen());
    // The file store writes a key's values to ".values.tmp" first: a folder of
    // that name makes every write to the Debug key fail.
    std::filesystem::create_directory(dir / "store" / "HKLM" / "software" / "orva" / "tm7xx" /
                                      "debug" / ".values.tmp");
    DriverSettings settings;
    settings.PortReadTimeout = 20000;
    settings.TraceDetail = 1;
    settings.TestMode = 2;
    settings.Resolution = 300;
    EXPECT_FALSE(Save(settings));
    EXPECT_EQ(StoredValues(), (std::map<std::string, uint32_t>{{"TM7xx\\PortReadTimeout", 20000},
                                                               {"Zpl\\Resolution", 300}}));
}
#endif

// tm7xx settings, called in-process with its output in files.
struct CliResult {
    // The exit code, plus everything the command wrote to its output and error streams.
    int code;
    std::string out, err;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the settings command in-process with two temporary files as its streams. Both files are
// closed before reading, so everything the command wrote has been flushed to disk.
CliResult Settings(const std::vector<std::string>& words) {
    test::TempDir dir;
    std::FILE* out = std::fopen((dir / "out.txt").string().c_str(), "wb");
    std::FILE* err = std::fopen((dir / "err.txt").string().c_str(), "wb");
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("cannot create the output files");
    const int code = cli::RunSettings(words, out, err);
    std::fclose(out);
    std::fclose(err);
    return {code, ReadAll(dir / "out.txt"), ReadAll(dir / "err.txt")};
}

// The line of `show` that names the setting.
std::string ShowLine(const std::string& shown, const std::string& name) {
    // Searching for a newline, the name and a space matches only a whole name at the start of a
    // line. The first output line is never matched, and a name that is the prefix of another does
    // not hit the longer one. An absent name gives an empty string.
    const size_t at = shown.find("\n" + name + " ");
    if (at == std::string::npos)
        return {};
    return shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
}

using SettingsCommandTest = DriverSettingsTest;

TEST_F(SettingsCommandTest, ShowListsEveryFieldWithItsDefaultAndKey) {
    const CliResult r = Settings({"show"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const DriverSettingField& field : DriverSettingFields())
        EXPECT_NE(ShowLine(r.out, std::string(field.name)), "") << field.name << "\n" << r.out;
    // Each line pads the name and the default to fixed columns before the key path.
    EXPECT_EQ(ShowLine(r.out, "Resolution"),
              "Resolution          (default 200)    HKLM\\Software\\ORVA\\TM7xx\\Zpl");
    EXPECT_NE(ShowLine(r.out, "CheckLockedPrinter").find("(default true)"), std::string::npos);
    EXPECT_NE(
        ShowLine(r.out, "TraceDetail").find("(default 0x00)   HKLM\\Software\\ORVA\\TM7xx\\Debug"),
        std::string::npos);
    EXPECT_TRUE(StoredValues().empty()); // showing writes nothing, creates no key
}

// Each case sets one value on a clean store, then checks what set printed, the start of the show
// line and a fragment of the JSON output. Set reports what loading the saved number gives when
// that differs. 250 reads back as 300, 50000 as 32000 and 0x10 as 0x11. DebugLevel 3 reads back as
// unset, so show and JSON give its default with "set": false.
TEST_F(SettingsCommandTest, SetThenShow) {
    const struct Case {
        std::vector<std::string> set;
        const char* said;      // what set prints
        const char* shownLine; // the setting's line in show, up to its key
        const char* json;
    } cases[] = {
        {{"set", "PortReadTimeout", "20000"},
         "PortReadTimeout: (default 15000) -> 20000\n",
         "PortReadTimeout     20000",
         R"("PortReadTimeout": {"value": 20000, "set": true, "key": "HKLM\\Software\\ORVA\\TM7xx"})"},
        {{"set", "resolution", "250"},
         "Resolution: (default 200) -> 250, reads back as 300\n",
         "Resolution          300",
         R"("Resolution": {"value": 300, "set": true, "key": "HKLM\\Software\\ORVA\\TM7xx\\Zpl"})"},
        {{"set", "PdChunkLines", "50000"},
         "PdChunkLines: (default 200) -> 50000, reads back as 32000\n",
         "PdChunkLines        32000",
         R"("PdChunkLines": {"value": 32000, "set": true,)"},
        {{"set", "TraceDetail", "0x10"},
         "TraceDetail: (default 0x00) -> 0x10, reads back as 0x11\n",
         "TraceDetail         0x11",
         R"("TraceDetail": {"value": 17, "set": true,)"},
        {{"set", "OffsetX", "-5"},
         "OffsetX: (default 0) -> -5\n",
         "OffsetX             -5",
         R"("OffsetX": {"value": -5, "set": true,)"},
        {{"set", "CheckLockedPrinter", "off"},
         "CheckLockedPrinter: (default true) -> false\n",
         "CheckLockedPrinter  false",
         R"("CheckLockedPrinter": {"value": false, "set": true,)"},
        {{"set", "DebugLevel", "3"},
         "DebugLevel: (default 0) -> 3, reads back as (default 0)\n",
         "DebugLevel          (default 0)",
         R"("DebugLevel": {"value": 0, "set": false,)"},
    };
    for (const Case& c : cases) {
        DeleteKeys();
        const CliResult set = Settings(c.set);
        EXPECT_EQ(set.code, 0) << set.err;
        EXPECT_EQ(set.out, c.said);
        const CliResult shown = Settings({"show"});
        // Set accepts the lower-case name, but show lists it under the table's spelling, so the
        // line is looked up by that name.
        EXPECT_EQ(ShowLine(shown.out, c.set[1] == "resolution" ? "Resolution" : c.set[1])
                      .rfind(c.shownLine, 0),
                  0u)
            << c.shownLine << "\n"
            << shown.out;
        const CliResult json = Settings({"show", "--json"});
        EXPECT_NE(json.out.find(c.json), std::string::npos) << c.json << "\n" << json.out;
    }
    // Everything else in the JSON object is still at its default.
    const CliResult json = Settings({"show", "--json"});
    // The output is one JSON object, and its last member is the utility's switch, shown in its own
    // key.
    EXPECT_EQ(json.out.rfind("{\n", 0), 0u);
    EXPECT_NE(
        json.out.find(
            R"("MediaLength": {"value": 0, "set": false, "key": "HKLM\\Software\\ORVA\\TM7xx\\Zpl"},
  "TraceConversations": {"value": false, "set": false, "key": "HKLM\\Software\\ORVA\\TM7xxGUtil"}
})"),
        std::string::npos)
        << json.out;
}

// Setting the default on an unset field writes nothing.
TEST_F(SettingsCommandTest, SettingWhatAppliesAlreadyWritesNothing) {
    const CliResult r = Settings({"set", "CheckLockedPrinter", "true"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "CheckLockedPrinter: no change, already (default true)\n");
    EXPECT_TRUE(StoredValues().empty());

    Store("PortReadTimeout", 100); // loads as 1000, and is written back so
    Store("Resolution", 250);
    EXPECT_EQ(Settings({"set", "PortReadTimeout", "1000"}).out,
              "PortReadTimeout: no change, already 1000\n");
    // Saving for AntiAlias writes the whole loaded record, and loading has already normalised it.
    // So the stored 100 comes back as 1000 and 250 as 300.
    EXPECT_EQ(Settings({"set", "AntiAlias", "1"}).code, 0);
    EXPECT_EQ(StoredValues(), (std::map<std::string, uint32_t>{{"TM7xx\\PortReadTimeout", 1000},
                                                               {"Zpl\\AntiAlias", 1},
                                                               {"Zpl\\Resolution", 300}}));
}

// Every malformed command exits with 2, prints nothing to its output, and refers to usage on its
// error stream. An empty command prints the full usage instead. A number is refused when it is
// empty, has a unit, is negative for an unsigned field, needs more than 32 bits, or is beyond the
// signed range for a signed field.
TEST_F(SettingsCommandTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"show", "extra"},
        {"show", "--bogus"},
        {"set"},
        {"set", "PortReadTimeout"},
        {"set", "PortReadTimeout", "1", "2"},
        {"set", "NoSuchSetting", "1"},
        {"set", "PortReadTimeout", ""},
        {"set", "PortReadTimeout", "abc"},
        {"set", "PortReadTimeout", "12ms"},
        {"set", "PortReadTimeout", "-1"},
        {"set", "PortReadTimeout", "4294967296"},
        {"set", "TestMode", "0x100000000"},
        {"set", "TestMode", "0x"},
        {"set", "OffsetX", "2147483648"},
        {"set", "AntiAlias", "yes please"},
        {"set", "AntiAlias", "2"},
    };
    for (const auto& words : cases) {
        std::string joined;
        for (const auto& w : words)
            joined += w + " ";
        const CliResult r = Settings(words);
        EXPECT_EQ(r.code, 2) << joined;
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_NE(
            r.err.find(words.empty() ? "Usage: tm7xx settings" : "Run 'tm7xx --help' for usage."),
            std::string::npos)
            << joined << "\n"
            << r.err;
    }
    // No usage error writes a value or creates a key.
    EXPECT_TRUE(StoredValues().empty());

    // The message for an unknown setting lists every name in table order, with the utility's
    // switch last.
    const CliResult unknown = Settings({"set", "NoSuchSetting", "1"});
    EXPECT_NE(unknown.err.find("unknown setting 'NoSuchSetting'; the settings are: "
                               "LabelDispatchMode, LabelCompressMode,"),
              std::string::npos)
        << unknown.err;
    EXPECT_NE(unknown.err.find(", OffsetY, AntiAlias, ZplDialect, MediaWidth, MediaLength, "
                               "TraceConversations\n"),
              std::string::npos)
        << unknown.err;
    // A boolean takes only the six listed words, so 2 is refused even though Set treats any
    // non-zero number as true.
    const CliResult bad = Settings({"set", "AntiAlias", "2"});
    EXPECT_NE(bad.err.find("AntiAlias takes true, false, on, off, 1 or 0, not '2'"),
              std::string::npos)
        << bad.err;

    // Help asked for at the top level or after show or set prints the same usage to the output
    // stream and exits with 0.
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"show", "--help"}, {"set", "-h"}}) {
        const CliResult r = Settings(help);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind("Usage: tm7xx settings show [--json]\n", 0), 0u) << r.out;
    }
}

#if !defined(_WIN32)
// When the store's folder cannot exist, set exits with 1 rather than 2. The message names the main
// key and the need for administrator rights on Windows.
TEST(SettingsCommandFailureTest, SaveFailureExitsWithOne) {
    test::TempDir dir;
    std::ofstream(dir / "file") << "not a folder";
    const ScopedRegistryDir store((dir / "file" / "store").string());
    const CliResult r = Settings({"set", "PortReadTimeout", "20000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("could not write the driver settings under "
                         "HKEY_LOCAL_MACHINE\\Software\\ORVA\\TM7xx; on Windows that needs "
                         "administrator rights"),
              std::string::npos)
        << r.err;
}
#endif
} // namespace

// The utility's own switch is listed and set beside the driver's options, in a
// key of its own: the driver's keys stay as they were.
TEST_F(SettingsCommandTest, TraceConversationsIsTheUtilitysOwnSwitch) {
    EXPECT_EQ(ShowLine(Settings({"show"}).out, "TraceConversations"),
              "TraceConversations  (default false)  HKLM\\Software\\ORVA\\TM7xxGUtil");
    // The name is matched in any case. After each set, UtilitySettings reads the switch back, and
    // show pads "true" with a space so the key column stays aligned.
    for (const char* value : {"on", "off"}) {
        const CliResult set = Settings({"set", "traceconversations", value});
        EXPECT_EQ(set.code, 0) << set.err;
        UtilitySettings utility;
        Load(utility);
        EXPECT_EQ(utility.TraceConversations, std::string(value) == "on");
        EXPECT_EQ(ShowLine(Settings({"show"}).out, "TraceConversations"),
                  std::string("TraceConversations  ") +
                      (std::string(value) == "on" ? "true " : "false") +
                      "            HKLM\\Software\\ORVA\\TM7xxGUtil");
    }
    EXPECT_TRUE(StoredValues().empty());
    // The switch is a boolean, so 2 is a usage error here as it is for AntiAlias.
    EXPECT_EQ(Settings({"set", "TraceConversations", "2"}).code, 2);
}
