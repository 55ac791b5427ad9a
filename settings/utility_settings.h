// The Windows program's own options, which the printer driver neither reads nor
// knows: HKEY_LOCAL_MACHINE\Software\ORVA\TM7xxGUtil, REG_DWORD values. They are
// shown on no page; `tm7xx settings` lists and sets them beside the driver's.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orva::common {

inline constexpr std::wstring_view kUtilitySettingsKeyPath = L"Software\\ORVA\\TM7xxGUtil";

struct UtilitySettings {
    // Record every printer conversation of the program in a trace file
    // (ConversationTraceFile). Default off.
    std::optional<bool> TraceConversations;
};

// Absent or unreadable values stay unset.
void Load(UtilitySettings& settings);
// Writes every field that has a value; true only when everything was written.
bool Save(const UtilitySettings& settings);

// Where the program's trace goes: TM7xxGUtil\conversations.trace in the user's
// local application data folder (beside the program's other per-user files),
// rotated to conversations.trace.1.
std::filesystem::path ConversationTraceFile(const std::filesystem::path& localAppData);

} // namespace orva::common
