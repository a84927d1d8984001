#!/usr/bin/python3
"""Prints, for each zone named on the command line, the daylight-time
transitions of one year as zoneinfo has them, in the form phones are given
them: "zone start|stop month.week.weekday hh:mm:ss", with week 5 meaning the
last such weekday of the month, weekday 1 Monday .. 7 Sunday, and the time as
the wall clock shows it just before the change.

usage: zone_transitions.py year zone..."""
import sys
from calendar import monthrange
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo


def offset(zone, t):
    return t.astimezone(zone).utcoffset()


def transitions(name, year):
    zone = ZoneInfo(name)
    t = datetime(year, 1, 1, tzinfo=timezone.utc)
    end = datetime(year + 1, 1, 1, tzinfo=timezone.utc)
    step = timedelta(hours=1)
    while t < end:
        before, after = offset(zone, t), offset(zone, t + step)
        if before != after:
            low, high = t, t + step
            while high - low > timedelta(seconds=1):
                middle = low + (high - low) / 2
                if offset(zone, middle) == before:
                    low = middle
                else:
                    high = middle
            wall = high.replace(tzinfo=None) + before
            kind = "start" if after > before else "stop"
            length = monthrange(wall.year, wall.month)[1]
            week = 5 if wall.day + 7 > length else (wall.day - 1) // 7 + 1
            print("%s %s %02d.%02d.%02d %02d:%02d:%02d" % (name, kind, wall.month, week, wall.isoweekday(),
                                                            wall.hour, wall.minute, wall.second))
        t += step


for zone_name in sys.argv[2:]:
    transitions(zone_name, int(sys.argv[1]))
