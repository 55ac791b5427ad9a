#include "settings/driver_settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "common/registry.h"

namespace orva::common {

namespace {
using Key = DriverSettingsKey;
using Kind = DriverSettingKind;
using S = DriverSettings;

// What loading makes of a stored number; no number leaves the field as it was.
using LoadRule = std::optional<uint32_t> (*)(uint32_t stored);
// The number written for a field's value (the record keeps its own).
using SaveRule = uint32_t (*)(uint32_t value);

std::optional<uint32_t> AsStored(uint32_t stored) {
    return stored;
}
uint32_t AsIs(uint32_t value) {
    return value;
}

template <uint32_t Low, uint32_t High> std::optional<uint32_t> LoadWithin(uint32_t stored) {
    return std::clamp(stored, Low, High);
}
template <uint32_t Low, uint32_t High> uint32_t SaveWithin(uint32_t value) {
    return std::clamp(value, Low, High);
}

std::optional<uint32_t> DispatchMode(uint32_t stored) {
    return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(stored), 0, 1));
}

// The driver knows levels 0 to 2 only; another number is not taken at all.
std::optional<uint32_t> KnownDebugLevel(uint32_t stored) {
    return stored <= 2 ? std::optional<uint32_t>(stored) : std::nullopt;
}

// "Log Basic Flow" is always on once tracing is configured at all.
std::optional<uint32_t> WithBasicFlow(uint32_t stored) {
    return stored | 0x01u;
}

std::optional<uint32_t> SupportedResolution(uint32_t stored) {
    for (const uint32_t dpi : {150u, 200u, 300u, 600u})
        if (stored <= dpi)
            return dpi;
    return 600u;
}

// 0 the driver's dialect, 1 a ZPL printer's; another number is not taken, so
// the label renders as the driver does.
std::optional<uint32_t> KnownZplDialect(uint32_t stored) {
    return stored <= 1 ? std::optional<uint32_t>(stored) : std::nullopt;
}

// The nearest quarter turn; a number near 2^32 wraps round to 0, as it always has.
std::optional<uint32_t> QuarterTurn(uint32_t stored) {
    return (stored + 45u) / 90u * 90u % 360u;
}

// Compared unsigned on purpose: a negative count is written as the largest one.
uint32_t ChunkLines(uint32_t value) {
    return std::min(value, 32000u);
}

struct StoredField {
    DriverSettingField field;
    LoadRule load = AsStored;
    // A value that cannot be read clears these fields; the others keep theirs.
    bool clearWhenUnreadable = false;
    // Normalised whenever they have a value, also one they kept.
    bool normaliseKept = false;
    SaveRule save = AsIs;
};

constexpr StoredField kStored[] = {
    {.field = {"LabelDispatchMode", Key::Main, Kind::Signed, &S::LabelDispatchMode},
     .load = DispatchMode,
     .clearWhenUnreadable = true},
    {.field = {"LabelCompressMode", Key::Main, Kind::Signed, &S::LabelCompressMode}},
    {.field = {"MinBatteryLevel", Key::Main, Kind::Unsigned, &S::MinBatteryLevel},
     .load = LoadWithin<5, 50>,
     .clearWhenUnreadable = true,
     .save = SaveWithin<5, 50>},
    {.field = {"PortReadTimeout", Key::Main, Kind::Unsigned, &S::PortReadTimeout},
     .load = LoadWithin<1000, 60000>,
     .clearWhenUnreadable = true,
     .save = SaveWithin<1000, 60000>},
    {.field = {"PortWriteTimeout", Key::Main, Kind::Unsigned, &S::PortWriteTimeout},
     .load = LoadWithin<1000, 60000>,
     .clearWhenUnreadable = true,
     .save = SaveWithin<1000, 60000>},
    {.field = {"PdChunkLines", Key::Main, Kind::Signed, &S::PdChunkLines}, .save = ChunkLines},
    {.field = {"HorzLabelOffset", Key::Main, Kind::Boolean, &S::HorzLabelOffset}},
    {.field = {"CheckLockedPrinter", Key::Main, Kind::Boolean, &S::CheckLockedPrinter}},
    {.field = {"SendIPHs", Key::Main, Kind::Boolean, &S::SendIPHs}},
    {.field = {"PrintEmptyLabel", Key::Main, Kind::Boolean, &S::PrintEmptyLabel}},
    {.field = {"UnlockOnError", Key::Main, Kind::Boolean, &S::UnlockOnError}},
    {.field = {"RecoverLanComm", Key::Main, Kind::Boolean, &S::RecoverLanComm}},
    {.field = {"TrimTapeLabel", Key::Main, Kind::Boolean, &S::TrimTapeLabel}},
    {.field = {"DebugLevel", Key::Debug, Kind::Unsigned, &S::DebugLevel}, .load = KnownDebugLevel},
    {.field = {"TraceDetail", Key::Debug, Kind::BitSet, &S::TraceDetail},
     .load = WithBasicFlow,
     .normaliseKept = true},
    {.field = {"TestMode", Key::Debug, Kind::BitSet, &S::TestMode}},
    {.field = {"Resolution", Key::Zpl, Kind::Unsigned, &S::Resolution},
     .load = SupportedResolution,
     .normaliseKept = true},
    {.field = {"Rotation", Key::Zpl, Kind::Unsigned, &S::Rotation},
     .load = QuarterTurn,
     .normaliseKept = true},
    {.field = {"OffsetX", Key::Zpl, Kind::Signed, &S::OffsetX}},
    {.field = {"OffsetY", Key::Zpl, Kind::Signed, &S::OffsetY}},
    {.field = {"AntiAlias", Key::Zpl, Kind::Boolean, &S::AntiAlias}},
    {.field = {"ZplDialect", Key::Zpl, Kind::Unsigned, &S::ZplDialect}, .load = KnownZplDialect},
    {.field = {"MediaWidth", Key::Zpl, Kind::Unsigned, &S::MediaWidth},
     .load = LoadWithin<0, 32000>,
     .save = SaveWithin<0, 32000>},
    {.field = {"MediaLength", Key::Zpl, Kind::Unsigned, &S::MediaLength},
     .load = LoadWithin<0, 32000>,
     .save = SaveWithin<0, 32000>},
};

constexpr auto kFields = [] {
    std::array<DriverSettingField, std::size(kStored)> fields{};
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i] = kStored[i].field;
    return fields;
}();

constexpr Key kKeys[] = {Key::Main, Key::Debug, Key::Zpl};

// Values have always been written in this order, which is not the record's.
constexpr std::string_view kWriteOrder[] = {
    "LabelDispatchMode", "LabelCompressMode", "PortReadTimeout",    "PortWriteTimeout",
    "MinBatteryLevel",   "PdChunkLines",      "CheckLockedPrinter", "SendIPHs",
    "PrintEmptyLabel",   "UnlockOnError",     "RecoverLanComm",     "TrimTapeLabel",
    "HorzLabelOffset",   "DebugLevel",        "TraceDetail",        "TestMode",
    "Rotation",          "Resolution",        "AntiAlias",          "OffsetX",
    "OffsetY",           "ZplDialect",        "MediaWidth",         "MediaLength",
};

constexpr bool WriteOrderNamesEachFieldOnce() {
    for (const StoredField& stored : kStored)
        if (std::count(std::begin(kWriteOrder), std::end(kWriteOrder), stored.field.name) != 1)
            return false;
    return std::size(kWriteOrder) == std::size(kStored);
}
static_assert(WriteOrderNamesEachFieldOnce());

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

const StoredField& StoredNamed(std::string_view name) {
    return *std::find_if(std::begin(kStored), std::end(kStored),
                         [&](const StoredField& f) { return f.field.name == name; });
}

// The names are ASCII.
std::wstring ValueName(std::string_view name) {
    return std::wstring(name.begin(), name.end());
}

// A REG_DWORD is little-endian whatever the machine.
std::array<uint8_t, 4> Dword(uint32_t number) {
    return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
}

// Whatever the value's type, it is read as a number of at most 4 bytes; a
// shorter one reads as its bytes with zeros above them, a longer one not at all.
std::optional<uint32_t> QueryNumber(const RegistryKey& key, std::string_view name) {
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (key.QueryValue(std::wstring_view(ValueName(name)), nullptr, bytes, &size) != kErrorSuccess)
        return std::nullopt;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

std::optional<uint32_t> DriverSettingField::Get(const DriverSettings& settings) const {
    return std::visit(
        [&](auto field) -> std::optional<uint32_t> {
            const auto& value = settings.*field;
            if (!value)
                return std::nullopt;
            return static_cast<uint32_t>(*value);
        },
        member);
}

void DriverSettingField::Set(DriverSettings& settings, std::optional<uint32_t> number) const {
    std::visit(
        [&](auto field) {
            auto& value = settings.*field;
            using T = typename std::remove_reference_t<decltype(value)>::value_type;
            if (!number)
                value.reset();
            else if constexpr (std::is_same_v<T, bool>)
                value = *number != 0;
            else
                value = static_cast<T>(*number);
        },
        member);
}

std::span<const DriverSettingField> DriverSettingFields() {
    return kFields;
}

const DriverSettingField* FindDriverSettingField(std::string_view name) {
    for (const DriverSettingField& field : kFields)
        if (SameName(field.name, name))
            return &field;
    return nullptr;
}

void Load(DriverSettings& settings) {
    for (const Key which : kKeys) {
        // Read-only: loading must neither create the keys nor need the rights to.
        const RegistryKey key = RegistryKey::Open(
            RegistryRoot::LocalMachine, DriverSettingsKeyPath(which), RegistryAccess::Read);
        if (!key)
            continue;
        for (const StoredField& stored : kStored) {
            const DriverSettingField& field = stored.field;
            if (field.key != which)
                continue;
            if (const auto number = QueryNumber(key, field.name)) {
                if (const auto loaded = stored.load(*number))
                    field.Set(settings, loaded);
            } else if (stored.clearWhenUnreadable) {
                field.Set(settings, std::nullopt);
            } else if (const auto kept = field.Get(settings); kept && stored.normaliseKept) {
                field.Set(settings, stored.load(*kept));
            }
        }
    }
}

int MergeChanges(DriverSettings& current, const DriverSettings& edited) {
    int changes = 0;
    for (const DriverSettingField& field : kFields) {
        const auto wanted = field.Get(edited);
        if (!wanted)
            continue;
        // An option that is not set and left at its default stays unset, so the
        // driver keeps following its own default.
        const auto now = field.Get(current);
        if (now ? *now == *wanted : *wanted == field.Default())
            continue;
        field.Set(current, wanted);
        ++changes;
    }
    return changes;
}

bool Save(const DriverSettings& settings) {
    bool allWritten = true;
    for (const Key which : kKeys) {
        RegistryKey key =
            RegistryKey::Create(RegistryRoot::LocalMachine, DriverSettingsKeyPath(which));
        if (!key)
            return false;
        // One failed value does not keep the others from being written.
        for (const std::string_view name : kWriteOrder) {
            const StoredField& stored = StoredNamed(name);
            const auto value = stored.field.Get(settings);
            if (stored.field.key != which || !value)
                continue;
            const std::array<uint8_t, 4> bytes = Dword(stored.save(*value));
            if (key.SetValue(std::wstring_view(ValueName(name)), kRegDword, bytes.data(),
                             static_cast<uint32_t>(bytes.size())) != kErrorSuccess)
                allWritten = false;
        }
    }
    return allWritten;
}

} // namespace orva::common
