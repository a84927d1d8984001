#pragma once
// local_time: a calendar time as a time zone shows it (the zones and their
// rules are the call logic's; the server half asks for one through a hook).

struct local_time {
    int offset = 0;  // seconds east of UTC in effect (daylight included)
    int year = 0;
    int wday = 0;  // 0 Sunday .. 6 Saturday
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int week = 0;  // whole weeks from Sunday 1969-12-28 to the local day
};
