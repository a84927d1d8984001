// make_timezones: writes the program's "timezones.xml" from the machine's
// tzdata.
//
//   make_timezones <zoneinfo folder> <output>
//
// The zones are the canonical ones that "tzdata.zi" of the folder lists
// (its "Z" lines; without that file, the third column of "zone1970.tab").
// Of each zone only its current rule is kept: the POSIX TZ text at the end
// of its TZif (version 2 or later) file, which tzdata writes for every time
// after the last listed transition. It becomes the standard offset and at
// most one yearly daylight rule in the element form the program reads:
//
//   <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset>
//   <dst_offset>3600</dst_offset><dst_start_month>3</dst_start_month>
//   <dst_start_day>0</dst_start_day><dst_start_day_of_week>1</...>
//   <dst_start_week_of_month>last</...><dst_start_time>2:00</...> (and the
//   same six elements for dst_stop_*)</zone>
//
// The form holds a change on a weekday of a week of a month at a time of
// that day: the start in standard time, the stop in daylight time, the stop
// falling on the same standard-time day. A rule whose time lies outside its
// day (Jerusalem's "Thursday at 26:00") is moved to the day it falls on,
// which can put it on a different week in some years; such zones get a
// comment "approximated" in the file. A rule given as a day of the year
// ("Jn" or "n") cannot be held at all: the zone keeps its standard offset
// and the comment says so. A negative daylight offset (Dublin's winter time)
// is written the usual way round, with summer as daylight time.
//
// Exit status 0 when the file was written, 1 on a read or write failure, 2
// on bad usage. Messages go to standard error.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct rule {
    bool weekday_form = false;  // Mm.w.d
    int month = 0;
    int week = 0;     // 1..4, 5 the last
    int weekday = 0;  // 0 Sunday .. 6
    int time = 7200;  // seconds after midnight, may lie outside the day
};

struct zone_rule {
    int gmt_offset = 0;  // seconds east of UTC
    int dst_offset = 0;  // 0: no daylight time
    rule start, stop;
    std::string note;    // why the rule is not the zone's exact rule
};

bool read_whole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// The POSIX TZ text after the last transition: a TZif file of version 2 or
// later ends with "\n<text>\n".
bool footer_of(const std::string& data, std::string& footer)
{
    if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2')
        return false;
    if (data.back() != '\n')
        return false;
    const size_t open = data.rfind('\n', data.size() - 2);
    if (open == std::string::npos)
        return false;
    footer = data.substr(open + 1, data.size() - open - 2);
    return footer.find('\0') == std::string::npos;
}

struct tz_reader {
    const std::string& s;
    size_t at = 0;

    bool more() const { return at < s.size(); }
    char peek() const { return at < s.size() ? s[at] : '\0'; }
    bool digit() const { return peek() >= '0' && peek() <= '9'; }

    bool number(int& value, int max_digits)
    {
        if (!digit())
            return false;
        value = 0;
        for (int n = 0; n < max_digits && digit(); n++)
            value = value * 10 + (s[at++] - '0');
        return !digit();
    }
    // "<+0330>" or three or more letters.
    bool name()
    {
        if (peek() == '<') {
            const size_t close = s.find('>', at);
            if (close == std::string::npos)
                return false;
            at = close + 1;
            return true;
        }
        const size_t begin = at;
        while ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))
            at++;
        return at - begin >= 3;
    }
    // [+-]hh[:mm[:ss]] in seconds; hours up to 167 (times of a rule).
    bool hms(int& seconds)
    {
        int sign = 1;
        if (peek() == '+' || peek() == '-')
            sign = s[at++] == '-' ? -1 : 1;
        int h = 0, m = 0, sec = 0;
        if (!number(h, 3) || h > 167)
            return false;
        if (peek() == ':') {
            at++;
            if (!number(m, 2) || m > 59)
                return false;
            if (peek() == ':') {
                at++;
                if (!number(sec, 2) || sec > 59)
                    return false;
            }
        }
        seconds = sign * (h * 3600 + m * 60 + sec);
        return true;
    }
    bool date_rule(rule& r, std::string& note)
    {
        if (peek() == 'M') {
            at++;
            r.weekday_form = true;
            if (!number(r.month, 2) || r.month < 1 || r.month > 12 || peek() != '.')
                return false;
            at++;
            if (!number(r.week, 1) || r.week < 1 || r.week > 5 || peek() != '.')
                return false;
            at++;
            if (!number(r.weekday, 1) || r.weekday > 6)
                return false;
        } else {
            // Jn or n: a day of the year, which the program's form has no
            // place for.
            if (peek() == 'J')
                at++;
            int day = 0;
            if (!number(day, 3))
                return false;
            note = "day-of-year rule not held";
        }
        r.time = 7200;
        if (peek() == '/') {
            at++;
            if (!hms(r.time))
                return false;
        }
        return true;
    }
};

bool parse_tz(const std::string& text, zone_rule& z)
{
    tz_reader r{text};
    int standard = 0;
    if (!r.name() || !r.hms(standard))
        return false;
    // POSIX offsets count west of UTC.
    z.gmt_offset = -standard;
    if (!r.more())
        return true;
    if (!r.name())
        return false;
    int daylight = standard - 3600;
    if (r.more() && r.peek() != ',' && !r.hms(daylight))
        return false;
    if (r.peek() != ',') {
        // A daylight name without a rule: the POSIX default rule depends on
        // the C library; keep standard time and say so.
        z.note = "daylight time without a rule not held";
        return !r.more();
    }
    r.at++;
    if (!r.date_rule(z.start, z.note) || r.peek() != ',')
        return false;
    r.at++;
    if (!r.date_rule(z.stop, z.note) || r.more())
        return false;
    z.dst_offset = standard - daylight;
    if (!z.note.empty()) {
        z.dst_offset = 0;
        return true;
    }
    if (z.dst_offset < 0) {
        // Daylight time behind standard time: the daylight period is the
        // usual standard time and the rules swap. The old stop time was
        // counted in the new standard time and the old start time in the
        // new daylight time, as the form wants.
        z.gmt_offset -= -z.dst_offset;
        z.dst_offset = -z.dst_offset;
        std::swap(z.start, z.stop);
    }
    return true;
}

int floor_div(int a, int b)
{
    int q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        q--;
    return q;
}

// Moves a rule whose standard-time instant (its time minus shift) falls on
// another day onto that day; true when it had to.
bool move_to_its_day(rule& r, int shift)
{
    const int days = floor_div(r.time - shift, 86400);
    if (days == 0)
        return false;
    r.time -= days * 86400;
    r.weekday = ((r.weekday + days) % 7 + 7) % 7;
    return true;
}

std::string time_text(int seconds)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d", seconds / 3600, seconds / 60 % 60);
    return buffer;
}

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

void write_rule(std::string& out, const char* which, const rule& r)
{
    const std::string prefix = std::string("    <dst_") + which + "_";
    out += prefix + "month>" + std::to_string(r.month) + "</dst_" + which + "_month>\n";
    out += prefix + "day>0</dst_" + which + "_day>\n";
    out += prefix + "day_of_week>" + std::to_string(r.weekday + 1) + "</dst_" + which + "_day_of_week>\n";
    out += prefix + "week_of_month>" + (r.week == 5 ? std::string("last") : std::to_string(r.week)) + "</dst_" +
           which + "_week_of_month>\n";
    out += prefix + "time>" + time_text(r.time) + "</dst_" + which + "_time>\n";
}

std::string zone_xml(const std::string& name, const std::string& footer, zone_rule z)
{
    std::string out;
    if (z.dst_offset != 0) {
        const bool moved_start = move_to_its_day(z.start, 0);
        const bool moved_stop = move_to_its_day(z.stop, z.dst_offset);
        const bool seconds = z.start.time % 60 != 0 || z.stop.time % 60 != 0;
        if (moved_start || moved_stop || seconds)
            z.note = "approximated";
    }
    if (!z.note.empty())
        out += "  <!-- " + z.note + ": " + escape(footer) + " -->\n";
    out += "  <zone name=\"" + escape(name) + "\">\n";
    out += "    <gmt_offset>" + std::to_string(z.gmt_offset) + "</gmt_offset>\n";
    out += "    <dst_offset>" + std::to_string(z.dst_offset) + "</dst_offset>\n";
    if (z.dst_offset != 0) {
        write_rule(out, "start", z.start);
        write_rule(out, "stop", z.stop);
    }
    out += "  </zone>\n";
    return out;
}

std::vector<std::string> zone_names(const std::string& folder)
{
    std::vector<std::string> names;
    std::string text;
    if (read_whole(folder + "/tzdata.zi", text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.size() < 3 || line.compare(0, 2, "Z ") != 0)
                continue;
            std::istringstream fields(line.substr(2));
            std::string name;
            fields >> name;
            if (!name.empty())
                names.push_back(name);
        }
    } else if (read_whole(folder + "/zone1970.tab", text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string codes, place, name;
            std::getline(fields, codes, '\t');
            std::getline(fields, place, '\t');
            std::getline(fields, name, '\t');
            if (!name.empty())
                names.push_back(name);
        }
    }
    // "Factory" is tzdata's placeholder for machines without a zone.
    names.erase(std::remove(names.begin(), names.end(), std::string("Factory")), names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool safe_name(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '-' || c == '+'))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_timezones <zoneinfo folder> <output>\n");
        return 2;
    }
    const std::string folder(argv[1]);
    const std::vector<std::string> names = zone_names(folder);
    if (names.empty()) {
        std::fprintf(stderr, "make_timezones: no zone list (tzdata.zi or zone1970.tab) in %s\n", argv[1]);
        return 1;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<!-- Generated by make_timezones from the machine's tzdata; each zone's current rule. -->\n";
    out += "<timezones>\n";
    int written = 0;
    for (const std::string& name : names) {
        std::string data, footer;
        if (!safe_name(name)) {
            std::fprintf(stderr, "make_timezones: zone name %s skipped\n", name.c_str());
            continue;
        }
        if (!read_whole(folder + "/" + name, data)) {
            std::fprintf(stderr, "make_timezones: cannot read %s/%s\n", argv[1], name.c_str());
            return 1;
        }
        zone_rule z;
        if (!footer_of(data, footer) || footer.empty() || !parse_tz(footer, z)) {
            std::fprintf(stderr, "make_timezones: %s has no usable current rule (\"%s\"), skipped\n", name.c_str(),
                         footer.c_str());
            continue;
        }
        out += zone_xml(name, footer, z);
        written++;
    }
    out += "</timezones>\n";
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out;
        file.close();
        if (!file) {
            std::fprintf(stderr, "make_timezones: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "make_timezones: cannot write %s\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("make_timezones: %d zones\n", written);
    return 0;
}
