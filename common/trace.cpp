/*
 * Formats trace lines and passes them to the registered sink, but only while g_traceLevel is
 * non-zero and a sink is set; option queries test bits of g_traceDetail under the same level
 * check.
 */
#include "common/trace.h"

#include <atomic>
#include <cstdarg>

#include "common/text.h"

namespace orva::common {

uint32_t g_traceLevel = 0;
uint32_t g_traceDetail = 0;

namespace {
std::atomic<TraceSink> g_sink{nullptr};
}

void SetTraceSink(TraceSink sink) { g_sink.store(sink); }

void OrvaDebugPrint(const char* format, ...) {
    if (g_traceLevel == 0)
        return;
    TraceSink sink = g_sink.load();
    if (sink == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::string line = FormatPrintfV(format, args);
    va_end(args);
    sink(line.c_str());
}

bool TraceOptionEnabled(uint32_t bit) { return g_traceLevel != 0 && (g_traceDetail & bit) != 0; }

bool TraceDumpZplBitmap() { return TraceOptionEnabled(0x20); }

} // namespace orva::common
