/*
 * Converts FILETIME ticks to a UTC calendar date by arithmetic alone. Whole seconds are split into
 * days since 1970 and seconds within the day, and the days go through a civil-from-days
 * calculation.
 */
#include "common/file_time.h"

namespace orva::common {

namespace {
// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    // Shifts day zero to 0000-03-01, so each 400-year era ends with its leap day.
    z += 719468;
    // Floor division: negative day counts land in the previous era of 146097 days.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}
} // namespace

bool FileTimeToCivil(const FILETIME& time, CivilTime& out) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Values with the top bit set are refused here as well, matching the Windows behaviour
    // described in the header.
    if (ticks > 0x7FFFFFFFFFFFFFFFull)
        return false;
    constexpr uint64_t kTicksPerSecond = 10'000'000;
    constexpr int64_t kDays1601To1970 = 134774;
    const uint64_t seconds = ticks / kTicksPerSecond;
    // For 1970-01-01 the ticks give 11644473600 seconds, which is 134774 days, so days is 0.
    const int64_t days = static_cast<int64_t>(seconds / 86400) - kDays1601To1970;
    const uint64_t inDay = seconds % 86400;
    CivilFromDays(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(inDay / 3600);
    out.minute = static_cast<int>(inDay / 60 % 60);
    out.second = static_cast<int>(inDay % 60);
    out.milliseconds = static_cast<int>(ticks % kTicksPerSecond / 10'000);
    return true;
}

} // namespace orva::common
