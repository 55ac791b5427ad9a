// FILETIME values (100-ns ticks since 1601-01-01 UTC) as the program shows them.
#pragma once

#include <cstdint>
#include <string>

#include "common/win_types.h"

namespace orva::common {

struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The calendar time in UTC (no time-zone conversion); false for values the
// system refuses (those with the top bit set).
bool FileTimeToCivil(const FILETIME& time, CivilTime& out);

// "YYYY-MM-DD hh:mm:ss" in UTC; empty when the value cannot be converted.
std::wstring FormatFileTime(const FILETIME& time);

} // namespace orva::common
