// The trace entry point of the OPL reader and the ZPL converter. Tracing is off
// for the whole life of the process: nothing sets the level, so every call
// returns at once without formatting its arguments.
#pragma once

#include <cstdint>
#include <string>

namespace orva::common {

extern uint32_t g_traceLevel;
extern uint32_t g_traceDetail;

void OrvaDebugPrint(const char* format, ...);

// Where formatted trace lines go once the level is raised. Nothing in the
// program raises it; tests and debugging sessions may, to read the lines.
using TraceSink = void (*)(const char* line);
void SetTraceSink(TraceSink sink);

// Trace option queries: true only when the level is not 0 and the option's bit
// is set in the detail flags.
bool TraceOptionEnabled(uint32_t bit);
// "Dump ZLP bitmap" (bit 0x20 of TraceDetail).
bool TraceDumpZplBitmap();

} // namespace orva::common
