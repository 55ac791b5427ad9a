/*
 * Implements "tm7xx settings show" and "settings set" over the table of driver setting fields plus
 * one switch of the utility, TraceConversations, which is loaded and saved apart on its own key.
 * Show loads both sets of settings and prints every field either as aligned columns or as one JSON
 * object. Set parses VALUE by the field's kind, edits a copy of the loaded settings, merges it
 * back with MergeChanges, saves, and loads again to report a value that reads back differently.
 * RunSettings catches UsageError itself, prints it with a pointer to --help and returns 2.
 */
#include "cli/settings_command.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/json_text.h"
#include "common/text.h"
#include "settings/driver_settings.h"
#include "settings/utility_settings.h"

namespace orva::cli {

namespace {
using common::DriverSettingField;
using common::DriverSettingKind;
using common::DriverSettings;

constexpr const char* kSettingsHelp = R"help(Usage: tm7xx settings show [--json]
       tm7xx settings set NAME VALUE

The printer driver's options, kept in HKEY_LOCAL_MACHINE under
Software\ORVA\TM7xx and its Debug and Zpl keys (on Linux in the file store that
stands in for the registry). They are read and saved as the utility's Settings
page does: what the driver would not accept is corrected on reading, and an
option set to its default where the registry holds none stays unset.

  show          every option: its value, "(default N)" when the registry holds
                none, and the key it lives in
    --json      the same as one JSON object: NAME -> {"value", "set", "key"}
  set NAME VALUE
                changes one option. Numbers are decimal or 0x hex (the 32 bits
                as stored), bit sets likewise, switches true/false/on/off/1/0.
                Saving writes back every option the registry holds; some are
                limited on the way (timeouts to 1000..60000, MinBatteryLevel to
                5..50, PdChunkLines to at most 32000): the line printed says
                when the value reads back otherwise.

The utility's own option, which the driver does not read, is listed and set
the same way:
  TraceConversations
                TM7xxGUtil.exe records every printer conversation in
                %LOCALAPPDATA%\ORVA\TM7xxGUtil\conversations.trace (kept in
                HKLM\Software\ORVA\TM7xxGUtil; default off)

Exit code: 0 done, 1 the settings could not be written (on Windows, writing
HKEY_LOCAL_MACHINE needs administrator rights), 2 usage error.
)help";

// Set compares this name without regard to case.
constexpr std::string_view kTraceConversations = "TraceConversations";

std::string KeyText(const DriverSettingField& field) {
    return "HKLM\\" + common::ToUtf8(common::DriverSettingsKeyPath(field.key));
}

// Signed reinterprets the 32 bits, so 0xFFFFFFFF shows as -1; any nonzero boolean is true; a bit
// set has at least two hex digits, so 5 shows as 0x05 and 0x1234 as 0x1234.
std::string Format(const DriverSettingField& field, uint32_t number) {
    switch (field.kind) {
    case DriverSettingKind::Signed:
        return std::to_string(static_cast<int32_t>(number));
    case DriverSettingKind::Boolean:
        return number != 0 ? "true" : "false";
    case DriverSettingKind::BitSet:
        return fmt::format("0x{:02X}", number);
    default:
        return std::to_string(number);
    }
}

// A field without value shows what applies in its place.
std::string Describe(const DriverSettingField& field, std::optional<uint32_t> number) {
    return number ? Format(field, *number) : "(default " + Format(field, field.Default()) + ")";
}

// Used in the unknown-setting message; the utility's switch comes last, after every driver field.
std::string FieldNames() {
    std::string names;
    for (const DriverSettingField& field : common::DriverSettingFields())
        names += (names.empty() ? "" : ", ") + std::string(field.name);
    return names + ", " + std::string(kTraceConversations);
}

std::string UtilityKeyText() {
    return "HKLM\\" + common::ToUtf8(common::kUtilitySettingsKeyPath);
}

// Only ASCII A to Z are lowered, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The whole text must be consumed: "12x" fails because parsing stops at 'x', an empty text fails,
// a value out of range fails, and "-5" fails for an unsigned T because from_chars takes a minus
// sign only for signed types.
template <class T> std::optional<T> Whole(std::string_view text, int base) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Examples: "ON" gives 1 for a switch; "0xFFFFFFFF" gives those 32 bits for any other kind, Signed
// included, where they then show as -1; "-1" for a Signed field gives the same bits; "0x" alone is
// too short for the hex branch and fails the decimal parse.
std::optional<uint32_t> ParseValue(DriverSettingKind kind, std::string_view text) {
    if (kind == DriverSettingKind::Boolean) {
        const std::string word = Lower(text);
        if (word == "true" || word == "on" || word == "1")
            return 1u;
        if (word == "false" || word == "off" || word == "0")
            return 0u;
        return std::nullopt;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return Whole<uint32_t>(text.substr(2), 16);
    if (kind == DriverSettingKind::Signed) {
        const auto value = Whole<int32_t>(text, 10);
        return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
    }
    return Whole<uint32_t>(text, 10);
}

// Each text describes what ParseValue accepts for the same kind.
const char* WhatItTakes(DriverSettingKind kind) {
    switch (kind) {
    case DriverSettingKind::Signed:
        return "a whole number from -2147483648 to 2147483647, or 0x and up to 8 hex digits";
    case DriverSettingKind::Boolean:
        return "true, false, on, off, 1 or 0";
    case DriverSettingKind::BitSet:
        return "a bit set: 0x and up to 8 hex digits, or a decimal number";
    default:
        return "a number from 0 to 4294967295, or 0x and up to 8 hex digits";
    }
}

// JSON has no hex: bit sets go as plain numbers.
std::string JsonNumber(const DriverSettingField& field, uint32_t number) {
    // Booleans become true or false and Signed stays signed decimal, both valid JSON; only bit
    // sets need changing from 0x form.
    return field.kind == DriverSettingKind::BitSet ? std::to_string(number) : Format(field, number);
}

int Show(const std::vector<std::string>& words, std::FILE* out) {
    const Args args(words, {}, {"--json"});
    if (!args.Positionals().empty())
        throw UsageError("settings show takes no arguments");
    DriverSettings settings;
    common::Load(settings);
    const auto fields = common::DriverSettingFields();

    if (args.Flag("--json")) {
        std::string text = "{\n";
        for (size_t i = 0; i < fields.size(); ++i) {
            // "value" falls back to the default when the registry holds none, and "set" tells
            // whether it holds one.
            const DriverSettingField& field = fields[i];
            // Every driver option has a comma after it: the utility's comes last.
            text += fmt::format("  {}: {{\"value\": {}, \"set\": {}, \"key\": {}}},\n",
                                JsonString(field.name),
                                JsonNumber(field, field.ValueOrDefault(settings)),
                                field.Get(settings) ? "true" : "false", JsonString(KeyText(field)));
        }
        common::UtilitySettings utility;
        common::Load(utility);
        text += fmt::format(
            "  {}: {{\"value\": {}, \"set\": {}, \"key\": {}}}\n", JsonString(kTraceConversations),
            utility.TraceConversations.value_or(false) ? "true" : "false",
            utility.TraceConversations ? "true" : "false", JsonString(UtilityKeyText()));
        std::fputs((text + "}\n").c_str(), out);
        return 0;
    }

    // The value column is at least 15 wide, the length of "(default false)", so the utility's row
    // lines up even when every driver value is shorter.
    size_t nameWidth = kTraceConversations.size(), valueWidth = 15;
    for (const DriverSettingField& field : fields) {
        nameWidth = std::max(nameWidth, field.name.size());
        valueWidth = std::max(valueWidth, Describe(field, field.Get(settings)).size());
    }
    std::string text =
        fmt::format("{:<{}}  {:<{}}  {}\n", "NAME", nameWidth, "VALUE", valueWidth, "KEY");
    for (const DriverSettingField& field : fields)
        text += fmt::format("{:<{}}  {:<{}}  {}\n", field.name, nameWidth,
                            Describe(field, field.Get(settings)), valueWidth, KeyText(field));
    common::UtilitySettings utility;
    common::Load(utility);
    text +=
        fmt::format("{:<{}}  {:<{}}  {}\n", kTraceConversations, nameWidth,
                    utility.TraceConversations ? (*utility.TraceConversations ? "true" : "false")
                                               : "(default false)",
                    valueWidth, UtilityKeyText());
    std::fputs(text.c_str(), out);
    return 0;
}

// The utility's switch: set, saved and read back on its own key.
int SetUtility(const std::string& text, std::FILE* out, std::FILE* err) {
    // The switch takes the boolean words, so "on" and "1" work as well as "true".
    const auto wanted = ParseValue(DriverSettingKind::Boolean, text);
    if (!wanted)
        throw UsageError(fmt::format("{} takes {}, not '{}'", kTraceConversations,
                                     WhatItTakes(DriverSettingKind::Boolean), text));
    common::UtilitySettings settings;
    common::Load(settings);
    const std::string before = settings.TraceConversations
                                   ? (*settings.TraceConversations ? "true" : "false")
                                   : "(default false)";
    // An unset switch never compares equal, so setting false where nothing is stored writes an
    // explicit false rather than reporting no change.
    if (settings.TraceConversations == (*wanted != 0)) {
        std::fputs(fmt::format("{}: no change, already {}\n", kTraceConversations, before).c_str(),
                   out);
        return 0;
    }
    settings.TraceConversations = *wanted != 0;
    // Save reporting failure ends with exit code 1 and nothing is printed to out.
    if (!common::Save(settings)) {
        std::fputs(
            fmt::format("tm7xx: could not write {} under HKEY_LOCAL_MACHINE\\{}; on Windows that "
                        "needs administrator rights (run it from an elevated prompt)\n",
                        kTraceConversations, common::ToUtf8(common::kUtilitySettingsKeyPath))
                .c_str(),
            err);
        return 1;
    }
    std::fputs(
        fmt::format("{}: {} -> {}\n", kTraceConversations, before, *wanted != 0 ? "true" : "false")
            .c_str(),
        out);
    return 0;
}

int Set(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // No option parsing here: a VALUE may well start with '-'.
    if (words.size() != 2)
        throw UsageError("settings set wants NAME VALUE");
    // The utility's switch is matched first, without regard to case, before the driver fields are
    // searched.
    if (Lower(words[0]) == Lower(kTraceConversations))
        return SetUtility(words[1], out, err);
    const DriverSettingField* field = common::FindDriverSettingField(words[0]);
    if (field == nullptr)
        throw UsageError("unknown setting '" + words[0] + "'; the settings are: " + FieldNames());
    const auto wanted = ParseValue(field->kind, words[1]);
    if (!wanted)
        throw UsageError(
            fmt::format("{} takes {}, not '{}'", field->name, WhatItTakes(field->kind), words[1]));

    // As the Settings page does: an edited copy, merged into what was loaded.
    DriverSettings current;
    common::Load(current);
    DriverSettings edited = current;
    field->Set(edited, wanted);
    // before must be taken here: MergeChanges writes the edit into current, after which it would
    // describe the new value.
    const std::string before = Describe(*field, field->Get(current));
    // MergeChanges returns how many changes it merged; zero means the value asked for is already
    // what is held, and nothing is saved.
    if (common::MergeChanges(current, edited) == 0) {
        std::fputs(fmt::format("{}: no change, already {}\n", field->name, before).c_str(), out);
        return 0;
    }
    if (!common::Save(current)) {
        std::fputs(fmt::format("tm7xx: could not write the driver settings under "
                               "HKEY_LOCAL_MACHINE\\{}; on Windows that needs administrator "
                               "rights (run it from an elevated prompt)\n",
                               common::ToUtf8(
                                   common::DriverSettingsKeyPath(common::DriverSettingsKey::Main)))
                       .c_str(),
                   err);
        return 1;
    }
    // Limits on writing and corrections on reading can make the registry hold
    // something else than was asked for: say so rather than let show surprise.
    DriverSettings saved;
    // Loaded again from the store, so the comparison sees what the driver will read, not what was
    // asked for.
    common::Load(saved);
    std::string line = fmt::format("{}: {} -> {}", field->name, before, Format(*field, *wanted));
    // Both sides are optional: an option that reads back as unset differs from the value asked
    // for, and the line then shows its default.
    if (const auto readBack = field->Get(saved); readBack != wanted)
        line += ", reads back as " + Describe(*field, readBack);
    std::fputs((line + "\n").c_str(), out);
    return 0;
}
} // namespace

// Unlike the other sub-commands' callers, this one turns a UsageError into exit code 2 itself,
// after printing it with a pointer to the general help.
int RunSettings(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (words.empty()) {
        std::fputs(kSettingsHelp, err);
        return 2;
    }
    if (WantsHelp(words)) {
        std::fputs(kSettingsHelp, out);
        return 0;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    try {
        if (words.front() == "show")
            return Show(rest, out);
        if (words.front() == "set")
            return Set(rest, out, err);
        throw UsageError("unknown settings command '" + words.front() + "'");
    } catch (const UsageError& e) {
        std::fputs(fmt::format("tm7xx: {}\nRun 'tm7xx --help' for usage.\n", e.what()).c_str(),
                   err);
        return 2;
    }
}

} // namespace orva::cli
