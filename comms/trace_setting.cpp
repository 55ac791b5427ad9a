/*
 * Turns the TraceConversations setting into a running conversation trace at start-up. When the
 * setting is off or unset, it returns null without a word. An unknown data folder, or a trace that
 * throws while opening, gives a warning log row and null. On success the new trace is installed as
 * the process trace before it is returned.
 */
#include "comms/trace_setting.h"

#include <system_error>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/text.h"

namespace orva::common {

std::shared_ptr<ConversationTrace> StartTraceFromSetting(const UtilitySettings& settings,
                                                         const std::filesystem::path& localAppData,
                                                         ILogger& log) {
    if (!settings.TraceConversations.value_or(false))
        return nullptr;
    if (localAppData.empty()) {
        log.Log(LogLevel::Warning,
                L"TraceConversations is on, but the local application data folder is "
                L"unknown: printer conversations are not traced");
        return nullptr;
    }
    const std::filesystem::path file = ConversationTraceFile(localAppData);
    try {
        std::error_code ec;
        // This overload does not throw and ec is never read, so a folder that cannot be created
        // does not stop the attempt to open the trace.
        std::filesystem::create_directories(file.parent_path(), ec);
        ConversationTraceOptions options;
        options.path = file;
        options.program = "TM7xxGUtil";
        auto trace = std::make_shared<ConversationTrace>(options);
        SetProcessConversationTrace(trace);
        log.Log(LogLevel::Info,
                fmt::format(L"Printer conversations are traced to {}", FromFsPath(file)));
        return trace;
    } catch (const std::exception& e) {
        log.Log(LogLevel::Warning,
                fmt::format(L"Printer conversations are not traced: {}", WidenBytes(e.what())));
        return nullptr;
    }
}

} // namespace orva::common
