/*
 * Formats a FILETIME as "YYYY-MM-DD hh:mm:ss" and drops the milliseconds; returns an empty string
 * when the conversion fails.
 */
#include "common/file_time.h"

#include <fmt/xchar.h>

namespace orva::common {

std::wstring FormatFileTime(const FILETIME& time) {
    CivilTime t;
    if (!FileTimeToCivil(time, t))
        return {};
    return fmt::format(L"{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

} // namespace orva::common
