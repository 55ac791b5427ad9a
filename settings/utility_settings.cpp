/*
 * Keeps the program's one option, TraceConversations, as a REG_DWORD under kUtilitySettingsKeyPath
 * at the local-machine root, and builds the path of its trace file. Load only reads, and Save
 * writes only a field that has a value.
 */
#include "settings/utility_settings.h"

#include <array>
#include <cstdint>

#include "common/registry.h"

namespace orva::common {

void Load(UtilitySettings& settings) {
    const RegistryKey key = RegistryKey::Open(RegistryRoot::LocalMachine, kUtilitySettingsKeyPath,
                                              RegistryAccess::Read);
    if (!key)
        return;
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    uint32_t type = 0;
    // Any non-zero byte among the first four reads as on, and the value's type is not checked; a
    // zero-length value leaves the field as it was.
    if (key.QueryValue(std::wstring_view(L"TraceConversations"), &type, bytes, &size) ==
            kErrorSuccess &&
        size > 0)
        settings.TraceConversations = (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
}

bool Save(const UtilitySettings& settings) {
    // An unset field means nothing to write, so the key is not created and the call succeeds.
    if (!settings.TraceConversations)
        return true;
    RegistryKey key = RegistryKey::Create(RegistryRoot::LocalMachine, kUtilitySettingsKeyPath);
    if (!key)
        return false;
    const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(*settings.TraceConversations ? 1 : 0),
                                       0, 0, 0};
    return key.SetValue(std::wstring_view(L"TraceConversations"), kRegDword, bytes.data(),
                        static_cast<uint32_t>(bytes.size())) == kErrorSuccess;
}

std::filesystem::path ConversationTraceFile(const std::filesystem::path& localAppData) {
    return localAppData / "ORVA" / "TM7xxGUtil" / "conversations.trace";
}

} // namespace orva::common
