#include "pbx/records/quality_report.h"

#include <cstdint>
#include <cstring>

namespace {

// The report is read in place: it is parsed at every leg's hang-up, and a
// value per line, key and item cost more than the reading itself.
struct span {
    const unsigned char* p = nullptr;
    int n = 0;

    span sub(int from, int count) const { return span{p + from, count}; }
    span from(int at) const { return span{p + at, n - at}; }
    // Position of byte at or after start, or -1.
    int find(unsigned char byte, int start = 0) const
    {
        if (start >= n)
            return -1;
        const void* at = std::memchr(p + start, byte, size_t(n - start));
        return at == nullptr ? -1 : int(static_cast<const unsigned char*>(at) - p);
    }
};

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

span trimmed(span text)
{
    while (text.n > 0 && is_blank(text.p[0])) {
        text.p++;
        text.n--;
    }
    while (text.n > 0 && is_blank(text.p[text.n - 1]))
        text.n--;
    return text;
}

// ASCII letters compared without case; word is lower case.
bool names(span text, const char* word)
{
    int i = 0;
    for (; word[i] != 0; i++) {
        if (i >= text.n)
            return false;
        unsigned char c = text.p[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char)(c - 'A' + 'a');
        if (c != (unsigned char)word[i])
            return false;
    }
    return i == text.n;
}

// Decimal digits of text, at most max_digits of them counted (a longer run
// is no MOS anyway and must not overflow); -1 when a non-digit appears.
int64_t decimal_digits(span text, int max_digits)
{
    int64_t value = 0;
    for (int i = 0; i < text.n; i++) {
        const unsigned char c = text.p[i];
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
int moscq_value(span text)
{
    const int point = text.find('.');
    const span whole = point < 0 ? text : text.sub(0, point);
    const span fraction = point < 0 ? span{} : text.from(point + 1);
    const int64_t units = whole.n == 0 ? 0 : decimal_digits(whole, 9);
    const int64_t tenths = fraction.n == 0 ? 0 : decimal_digits(fraction, 1);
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
    const span text{report.bytes(), report.length()};
    int line_start = 0;
    while (line_start <= text.n) {
        int line_end = text.find('\n', line_start);
        if (line_end < 0)
            line_end = text.n;
        const span line = text.sub(line_start, line_end - line_start);
        line_start = line_end + 1;
        // Only a key of the three words counts, so a line whose first
        // letter starts none of them is passed over unread; most lines of a
        // report are such.
        int first = 0;
        while (first < line.n && is_blank(line.p[first]))
            first++;
        if (first == line.n)
            continue;
        const unsigned char lower = (unsigned char)(line.p[first] | 0x20);
        if (lower != 'l' && lower != 'r' && lower != 'q')
            continue;
        const int colon = line.find(':');
        const span key = trimmed(colon < 0 ? line : line.sub(0, colon));
        if (names(key, "localmetrics")) {
            side = &local;
        } else if (names(key, "remotemetrics")) {
            side = &remote;
        } else if (names(key, "qualityest") && colon >= 0) {
            const span items = trimmed(line.from(colon + 1));
            int item_start = 0;
            while (item_start <= items.n) {
                int item_end = items.find(' ', item_start);
                if (item_end < 0)
                    item_end = items.n;
                const span item = items.sub(item_start, item_end - item_start);
                item_start = item_end + 1;
                const int equals = item.find('=');
                if (equals < 0 || !names(trimmed(item.sub(0, equals)), "moscq"))
                    continue;
                const int mos = moscq_value(trimmed(item.from(equals + 1)));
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
