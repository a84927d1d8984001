#include "pbx/records/quality_report.h"

#include <cstdint>

namespace {

str trimmed(const str& text)
{
    return text.trim(str(" \t\r\n"));
}

// Position of byte at or after from, or -1.
int find_from(const str& text, char byte, int from)
{
    for (int i = from; i < text.length(); i++)
        if (text.at(i) == (unsigned char)byte)
            return i;
    return -1;
}

// Decimal digits of text, at most nine of them counted (a longer run is no
// MOS anyway and must not overflow); -1 when a non-digit appears.
int64_t decimal_digits(const str& text, int max_digits)
{
    int64_t value = 0;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return -1;
        if (i < max_digits)
            value = value * 10 + (c - '0');
    }
    return value;
}

// "4.1" -> 41. The fraction's first digit is tenths: a report that writes
// two digits ("4.05") still means tenths and hundredths, so only the first
// digit counts. -1 for anything that is no such number.
int moscq_value(const str& text)
{
    const int point = text.find_char('.');
    const str whole = point < 0 ? text : text.substr(0, point);
    const str fraction = point < 0 ? str() : text.substr_from(point + 1);
    const int64_t units = whole.is_empty() ? 0 : decimal_digits(whole, 9);
    const int64_t tenths = fraction.is_empty() ? 0 : decimal_digits(fraction, 1);
    if (units < 0 || tenths < 0 || units > 1000)
        return -1;
    return int(units * 10 + tenths);
}

bool in_range(int mos)
{
    return mos >= 10 && mos <= 50;
}

}  // namespace

int quality_report_mos(const str& report)
{
    int local = quality_mos_none;
    int remote = quality_mos_none;
    int* side = nullptr;
    int line_start = 0;
    while (line_start <= report.length()) {
        int line_end = find_from(report, '\n', line_start);
        if (line_end < 0)
            line_end = report.length();
        const str line = report.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        const int colon = line.find_char(':');
        const str key = trimmed(colon < 0 ? line : line.substr(0, colon));
        if (key.equals_nocase("LocalMetrics")) {
            side = &local;
        } else if (key.equals_nocase("RemoteMetrics")) {
            side = &remote;
        } else if (key.equals_nocase("QualityEst") && colon >= 0) {
            const str items = trimmed(line.substr_from(colon + 1));
            int item_start = 0;
            while (item_start <= items.length()) {
                int item_end = find_from(items, ' ', item_start);
                if (item_end < 0)
                    item_end = items.length();
                const str item = items.substr(item_start, item_end - item_start);
                item_start = item_end + 1;
                const int equals = item.find_char('=');
                if (equals < 0 || !trimmed(item.substr(0, equals)).equals_nocase("MOSCQ"))
                    continue;
                const int mos = moscq_value(trimmed(item.substr_from(equals + 1)));
                if (side != nullptr && mos >= 0)
                    *side = mos;
            }
        }
    }
    if (in_range(local) && in_range(remote))
        return (local + remote + 1) / 2;
    if (in_range(local))
        return local;
    if (in_range(remote))
        return remote;
    return quality_mos_none;
}
