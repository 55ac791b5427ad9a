// The Windows program's TraceConversations setting put into effect: every
// printer conversation of the run is recorded in the program's trace file.
#pragma once

#include <filesystem>
#include <memory>

#include "common/logger.h"
#include "comms/conversation_trace.h"
#include "settings/utility_settings.h"

namespace orva::common {

// When the setting is on, opens the trace (ConversationTraceFile of the
// folder, its folders created) and makes it the process trace, with a log row
// saying where it goes; a trace that cannot be opened is a warning row and no
// trace. Returns the trace (null when off or not opened); the caller keeps it
// for the run and clears the process trace at the end.
std::shared_ptr<ConversationTrace> StartTraceFromSetting(const UtilitySettings& settings,
                                                         const std::filesystem::path& localAppData,
                                                         ILogger& log);

} // namespace orva::common
