#!/usr/bin/python3
"""Reference local times at the daylight-saving edges, from python's zoneinfo.

    zone_edges.py <zoneinfo folder> <zone>...

For each zone the current rule is the POSIX TZ text at the end of its TZif
file. The script finds the first year from which zoneinfo follows that rule
every year up to 2099, and prints, one per line:

  Y <zone> <first year>
  S <zone> <reason>                       the rule cannot be held by a
                                          month/weekday/week/time rule
  L <zone> <t> <y> <mo> <d> <h> <mi> <s> <wday> <offset>
                                          zoneinfo's local time of UTC t
  U <zone> <y> <mo> <d> <h> <mi> <s> <t>  UTC of a local time; in a skipped
                                          hour or a repeated one the second
                                          reading (fold=1): daylight time in
                                          the gap, standard time when repeated
"""
import datetime
import re
import sys
import zoneinfo

UTC = datetime.timezone.utc
LAST_YEAR = 2099


def footer(folder, zone):
    with open(f"{folder}/{zone}", "rb") as f:
        data = f.read()
    return data.rstrip(b"\n").rsplit(b"\n", 1)[1].decode()


def hms(text):
    sign = -1 if text.startswith("-") else 1
    parts = [int(p) for p in text.lstrip("+-").split(":")]
    parts += [0] * (3 - len(parts))
    return sign * (parts[0] * 3600 + parts[1] * 60 + parts[2])


NAME = r"(?:<[^>]*>|[A-Za-z]{3,})"
OFFSET = r"[+-]?\d{1,3}(?::\d{1,2}){0,2}"
RULE = r"(J?\d+|M\d+\.\d\.\d)(?:/(" + OFFSET + r"))?"
TZ = re.compile(rf"^{NAME}({OFFSET})(?:{NAME}({OFFSET})?(?:,{RULE},{RULE})?)?$")


def parse(text):
    """(gmt_offset, dst_offset, start, stop) with rules as (m, w, d, seconds)
    or None when the text has a rule that is not the weekday form."""
    m = TZ.match(text)
    if not m:
        raise ValueError(text)
    std = -hms(m.group(1))
    if m.group(3) is None:
        return std, 0, None, None
    dst = -hms(m.group(2)) if m.group(2) else std + 3600
    rules = []
    for form, at in ((m.group(3), m.group(4)), (m.group(5), m.group(6))):
        if not form.startswith("M"):
            return None
        mo, w, d = (int(x) for x in form[1:].split("."))
        rules.append((mo, w, d, hms(at) if at else 7200))
    return std, dst - std, rules[0], rules[1]


def rule_date(year, rule):
    month, week, weekday, _ = rule
    first = datetime.date(year, month, 1)
    # POSIX weekdays start at Sunday = 0; python's at Monday = 0.
    day = first + datetime.timedelta(days=(weekday - (first.weekday() + 1) % 7) % 7)
    day += datetime.timedelta(weeks=week - 1)
    while day.month != month:
        day -= datetime.timedelta(weeks=1)
    return day


def transitions(year, std, dst, start, stop):
    """UTC seconds of the start and stop of daylight time in that year."""
    def at(rule, offset):
        d = rule_date(year, rule)
        midnight = datetime.datetime(d.year, d.month, d.day, tzinfo=UTC).timestamp()
        return int(midnight) + rule[3] - offset
    return at(start, std), at(stop, std + dst)


def offset_at(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def follows_rule(zone, year, std, dst, start, stop):
    if dst == 0:
        points = [datetime.datetime(year, m, 1, tzinfo=UTC).timestamp() for m in (1, 4, 7, 10)]
        return all(offset_at(zone, int(p)) == std for p in points)
    on, off = transitions(year, std, dst, start, stop)
    checks = [(on - 1, std), (on, std + dst), (off - 1, std + dst), (off, std)]
    # Between the edges the offset stays put (north: on < off; south: off < on).
    low, high = min(on, off), max(on, off)
    inside = std + dst if on < off else std
    outside = std if on < off else std + dst
    checks += [((low + high) // 2, inside)]
    year_start = int(datetime.datetime(year, 1, 1, tzinfo=UTC).timestamp())
    year_end = int(datetime.datetime(year, 12, 31, 12, tzinfo=UTC).timestamp())
    checks += [(year_start + 43200, outside), (year_end, outside)]
    return all(offset_at(zone, t) == want for t, want in checks)


def holdable(std, dst, start, stop):
    """Whether the program's form (change on the day's own standard time,
    whole minutes) holds the rule exactly."""
    if dst < 0:
        std, dst, start, stop = std + dst, -dst, stop, start
    start_std = start[3]
    stop_std = stop[3] - dst
    return (0 <= start_std < 86400 and 0 <= stop_std < 86400 and start[3] % 60 == 0 and stop[3] % 60 == 0)


def local_line(name, zone, t):
    d = datetime.datetime.fromtimestamp(t, zone)
    print(f"L {name} {t} {d.year} {d.month} {d.day} {d.hour} {d.minute} {d.second} "
          f"{(d.weekday() + 1) % 7} {offset_at(zone, t)}")


def utc_line(name, zone, wall):
    d = wall.replace(tzinfo=zone, fold=1)
    print(f"U {name} {wall.year} {wall.month} {wall.day} {wall.hour} {wall.minute} {wall.second} "
          f"{int(d.timestamp())}")


def main():
    folder = sys.argv[1]
    for name in sys.argv[2:]:
        zone = zoneinfo.ZoneInfo(name)
        parsed = parse(footer(folder, name))
        if parsed is None:
            print(f"S {name} day-of-year rule")
            continue
        std, dst, start, stop = parsed
        if dst != 0 and not holdable(std, dst, start, stop):
            print(f"S {name} change outside its standard-time day")
            continue
        first = LAST_YEAR
        while first > 1970 and follows_rule(zone, first - 1, std, dst, start, stop):
            first -= 1
        if not follows_rule(zone, first, std, dst, start, stop):
            print(f"S {name} zoneinfo does not follow the rule in {first}")
            continue
        print(f"Y {name} {first}")
        for year in range(first, LAST_YEAR + 1):
            if dst == 0:
                for month in (1, 7):
                    local_line(name, zone, int(datetime.datetime(year, month, 1, tzinfo=UTC).timestamp()))
                if year >= 2000:
                    utc_line(name, zone, datetime.datetime(year, 7, 1, 12, 30))
                continue
            for edge in transitions(year, std, dst, start, stop):
                for delta in (-3601, -1, 0, 1, 3599, 3600):
                    local_line(name, zone, edge + delta)
                if year < 2000:
                    continue
                before = datetime.datetime.fromtimestamp(edge - 1, zone).replace(tzinfo=None)
                wall = before + datetime.timedelta(seconds=1)
                # Around the wall-clock edge: just before, inside the
                # skipped or repeated stretch, and just after it.
                size = datetime.timedelta(seconds=abs(dst))
                for step in (datetime.timedelta(seconds=-1), datetime.timedelta(0), size / 2,
                             size - datetime.timedelta(seconds=1), size,
                             -size, -size / 2, -size - datetime.timedelta(seconds=1)):
                    probe = wall + step
                    if 2000 <= probe.year <= LAST_YEAR:
                        utc_line(name, zone, probe)


if __name__ == "__main__":
    main()
