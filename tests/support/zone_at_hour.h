#pragma once
// A test zone in which it is a chosen hour now, for tests of times of day
// that must not meet the wall clock.
#include <cstdint>
#include <ctime>

struct zone_at_hour {
    // Seconds east of GMT, within half a day either way.
    int64_t offset = 0;
    // The zone's date and time at the moment asked about.
    std::tm today{};
};

// The zone in which it is hour:00 at the moment now (seconds since the
// epoch), and its date then.
inline zone_at_hour zone_where_it_is(int hour, int64_t now)
{
    const int64_t day = 86400;
    zone_at_hour zone;
    zone.offset = hour * 3600 - now % day;
    if (zone.offset > day / 2)
        zone.offset -= day;
    if (zone.offset <= -day / 2)
        zone.offset += day;
    const std::time_t local_now = std::time_t(now + zone.offset);
    gmtime_r(&local_now, &zone.today);
    return zone;
}
