/*
 * Gives the trace session line its process id, taken from POSIX getpid.
 */
#include <unistd.h>

#include "comms/conversation_trace.h"

namespace orva::common {

uint32_t TraceProcessId() {
    return static_cast<uint32_t>(::getpid());
}

} // namespace orva::common
