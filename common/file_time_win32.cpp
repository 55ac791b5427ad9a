/*
 * Converts through FileTimeToSystemTime, so the calendar fields come straight from the system's
 * UTC conversion.
 */
#include <windows.h>

#include "common/file_time.h"

namespace orva::common {

bool FileTimeToCivil(const FILETIME& time, CivilTime& out) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st))
        return false;
    out = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return true;
}

} // namespace orva::common
