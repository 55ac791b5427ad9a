// The printer driver's options: three registry keys under HKEY_LOCAL_MACHINE
// (Software\ORVA\TM7xx, ...\Debug, ...\Zpl), every value a REG_DWORD. Fields
// without a value are options that are not set; their defaults apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace orva::common {

struct DriverSettings {
    // main key
    std::optional<int32_t> LabelDispatchMode; // default 0
    std::optional<int32_t> LabelCompressMode; // default 3
    std::optional<uint32_t> MinBatteryLevel;  // default 20
    std::optional<uint32_t> PortReadTimeout;  // default 15000 ms
    std::optional<uint32_t> PortWriteTimeout; // default 15000 ms
    std::optional<int32_t> PdChunkLines;      // default 200
    std::optional<bool> HorzLabelOffset;      // default false
    std::optional<bool> CheckLockedPrinter;   // default true
    std::optional<bool> SendIPHs;             // default true
    std::optional<bool> PrintEmptyLabel;      // default false
    std::optional<bool> UnlockOnError;        // default false
    std::optional<bool> RecoverLanComm;       // default false
    std::optional<bool> TrimTapeLabel;        // default false
    // debug key
    std::optional<uint32_t> DebugLevel;  // default 0
    std::optional<uint32_t> TraceDetail; // default 0
    std::optional<uint32_t> TestMode;    // default 0
    // ZPL key
    std::optional<uint32_t> Resolution; // default 200 dpi
    std::optional<uint32_t> Rotation;   // default 0 degrees
    std::optional<int32_t> OffsetX;     // default 0
    std::optional<int32_t> OffsetY;     // default 0
    std::optional<bool> AntiAlias;      // default false
    std::optional<uint32_t> ZplDialect; // default 0: the driver's dialect; 1: a ZPL printer's
    // The label media, in dots at Resolution: the size of a label in the
    // printer dialect that gives no ^PW / ^LL. Default 0: as large as it draws.
    std::optional<uint32_t> MediaWidth;
    std::optional<uint32_t> MediaLength;

    bool operator==(const DriverSettings&) const = default;
};

// Fills the record from the registry, normalising what it reads.
void Load(DriverSettings& settings);
// Takes the edited fields that are real changes into `current`; returns how many.
int MergeChanges(DriverSettings& current, const DriverSettings& edited);
// Writes every field that has a value; true only when everything was written.
bool Save(const DriverSettings& settings);

// What applies to a field without value: every field of this record has one.
inline constexpr DriverSettings kDriverSettingsDefaults{
    .LabelDispatchMode = 0,
    .LabelCompressMode = 3,
    .MinBatteryLevel = 20,
    .PortReadTimeout = 15000,
    .PortWriteTimeout = 15000,
    .PdChunkLines = 200,
    .HorzLabelOffset = false,
    .CheckLockedPrinter = true,
    .SendIPHs = true,
    .PrintEmptyLabel = false,
    .UnlockOnError = false,
    .RecoverLanComm = false,
    .TrimTapeLabel = false,
    .DebugLevel = 0,
    .TraceDetail = 0,
    .TestMode = 0,
    .Resolution = 200,
    .Rotation = 0,
    .OffsetX = 0,
    .OffsetY = 0,
    .AntiAlias = false,
    .ZplDialect = 0,
    .MediaWidth = 0,
    .MediaLength = 0,
};

// The value in force: ValueOrDefault(settings, &DriverSettings::Resolution).
template <class T>
constexpr T ValueOrDefault(const DriverSettings& settings,
                           std::optional<T> DriverSettings::*field) {
    return (settings.*field).value_or(*(kDriverSettingsDefaults.*field));
}

// The three keys, and their paths under HKEY_LOCAL_MACHINE.
enum class DriverSettingsKey { Main, Debug, Zpl };
constexpr std::wstring_view DriverSettingsKeyPath(DriverSettingsKey key) {
    switch (key) {
    case DriverSettingsKey::Debug:
        return L"Software\\ORVA\\TM7xx\\Debug";
    case DriverSettingsKey::Zpl:
        return L"Software\\ORVA\\TM7xx\\Zpl";
    default:
        return L"Software\\ORVA\\TM7xx";
    }
}

// How a field's number is meant: a bit set is unsigned, shown and typed in hex.
enum class DriverSettingKind { Signed, Unsigned, Boolean, BitSet };

// One field of the record, so that whoever lists or edits the options by name
// (tm7xx settings, the Settings page) walks a table instead of naming 22 fields.
// Numbers pass as the registry holds them: 32 bits, signed fields in two's
// complement, booleans 0 or 1.
struct DriverSettingField {
    using Member = std::variant<std::optional<int32_t> DriverSettings::*,
                                std::optional<uint32_t> DriverSettings::*,
                                std::optional<bool> DriverSettings::*>;

    std::string_view name; // the field's name, which is also its value name
    DriverSettingsKey key;
    DriverSettingKind kind;
    Member member;

    std::optional<uint32_t> Get(const DriverSettings& settings) const;
    // No number clears the field; any non-zero number sets a boolean.
    void Set(DriverSettings& settings, std::optional<uint32_t> number) const;
    uint32_t Default() const { return *Get(kDriverSettingsDefaults); }
    uint32_t ValueOrDefault(const DriverSettings& settings) const {
        return Get(settings).value_or(Default());
    }
};

// The 21 fields, in record order (which groups them by key).
std::span<const DriverSettingField> DriverSettingFields();
// The field of that name, in any ASCII case as the registry matches names; null
// when there is none.
const DriverSettingField* FindDriverSettingField(std::string_view name);

} // namespace orva::common
