/*
 * Gives the trace session line its process id, taken from Windows GetCurrentProcessId.
 */
#include <windows.h>

#include "comms/conversation_trace.h"

namespace orva::common {

uint32_t TraceProcessId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

} // namespace orva::common
