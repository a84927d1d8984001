// The matcher answers exactly what a left-to-right recursive reading of the
// pattern answers (shortest run first for "%" and "*"), but without the
// recursion: whether text[i..] matches the pattern from element e depends on
// nothing else, so the answers are filled in one element at a time from the
// end of the pattern, one column of text positions per element. The work is
// the number of elements times the text length, whatever the pattern.
#include "system/dial_pattern.h"

#include <cstdint>
#include <vector>

#include "core/format.h"
#include "core/log.h"

namespace {

enum element_kind : uint8_t {
    element_byte,          // one given byte
    element_dial_one,      // "$"
    element_dial_run,      // "%"
    element_any_run,       // "*"
    element_any_one,       // "?"
    element_class,         // "[...]"
    element_never,         // an unclosed or empty class
    element_end_only,      // a final "\"
};

struct element {
    element_kind kind;
    uint8_t byte;          // element_byte
    int32_t class_begin;   // element_class: the class bytes in the pattern
    int32_t class_end;
};

// More answers than this are not worked out: no number or name comes near
// it, and a text or pattern of that size is refused rather than matched.
constexpr int64_t max_match_work = int64_t(1) << 24;

bool is_dial_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

std::vector<element> parse_pattern(const unsigned char* p, int m)
{
    std::vector<element> elements;
    int i = 0;
    while (i < m) {
        element e{element_byte, p[i], 0, 0};
        switch (p[i]) {
        case '$':
            e.kind = element_dial_one;
            i++;
            break;
        case '%':
            e.kind = element_dial_run;
            i++;
            break;
        case '*':
            e.kind = element_any_run;
            i++;
            break;
        case '?':
            e.kind = element_any_one;
            i++;
            break;
        case '[': {
            int close = i + 1;
            while (close < m && p[close] != ']')
                close++;
            if (close >= m || close == i + 1) {
                // Nothing after this element can matter: it never matches.
                e.kind = element_never;
                elements.push_back(e);
                return elements;
            }
            e.kind = element_class;
            e.class_begin = i + 1;
            e.class_end = close;
            i = close + 1;
            break;
        }
        case '\\':
            if (i + 1 >= m) {
                e.kind = element_end_only;
                i++;
            } else {
                e.byte = p[i + 1];
                i += 2;
            }
            break;
        default:
            i++;
            break;
        }
        elements.push_back(e);
    }
    return elements;
}

// 1 when the byte is a member, 0 when not, -1 when the class fails the
// match before a member is found (a range without a proper upper bound).
int class_member(const unsigned char* p, int begin, int end, unsigned char c)
{
    const int8_t sc = int8_t(c);
    int i = begin;
    while (i < end) {
        if (i + 1 < end && p[i + 1] == '-') {
            if (i + 2 >= end)
                return -1;
            int8_t low = int8_t(p[i]);
            int8_t high = int8_t(p[i + 2]);
            if (low >= high)
                return -1;
            if (sc >= low && sc <= high)
                return 1;
            i += 3;
        } else {
            if (p[i] == c)
                return 1;
            i++;
        }
    }
    return 0;
}

}  // namespace

bool match_dial_pattern(const str& text, const str& pattern)
{
    const unsigned char* t = text.bytes();
    const unsigned char* p = pattern.bytes();
    const int n = text.length();
    const int m = pattern.length();
    std::vector<element> elements = parse_pattern(p, m);
    if (int64_t(elements.size() + 1) * (n + 1) > max_match_work) {
        PBX_LOG(fac_general, 2, "Dial pattern of %d bytes against a text of %d bytes is too large to match",
                format_arg_int(m), format_arg_int(n));
        return false;
    }

    // after[i]: text from i matches the elements behind the current one.
    std::vector<uint8_t> after(n + 1, 0), here(n + 1, 0);
    after[n] = 1;
    for (size_t k = elements.size(); k-- > 0;) {
        const element& e = elements[k];
        switch (e.kind) {
        case element_byte:
            for (int i = 0; i <= n; i++)
                here[i] = i < n && t[i] == e.byte && after[i + 1];
            break;
        case element_dial_one:
            for (int i = 0; i <= n; i++)
                here[i] = i < n && is_dial_char(t[i]) && after[i + 1];
            break;
        case element_any_one:
            for (int i = 0; i <= n; i++)
                here[i] = i < n && after[i + 1];
            break;
        case element_dial_run:
            here[n] = after[n];
            for (int i = n - 1; i >= 0; i--)
                here[i] = after[i] || (is_dial_char(t[i]) && here[i + 1]);
            break;
        case element_any_run:
            here[n] = after[n];
            for (int i = n - 1; i >= 0; i--)
                here[i] = after[i] || here[i + 1];
            break;
        case element_class:
            for (int i = 0; i <= n; i++)
                here[i] = i < n && class_member(p, e.class_begin, e.class_end, t[i]) == 1 && after[i + 1];
            break;
        case element_never:
            for (int i = 0; i <= n; i++)
                here[i] = 0;
            break;
        case element_end_only:
            for (int i = 0; i <= n; i++)
                here[i] = i == n;
            break;
        default:
            PBX_LOG(fac_general, 0, "Dial pattern: unknown element %d", format_arg_int(int(e.kind)));
            return false;
        }
        after.swap(here);
    }
    return after[0] != 0;
}
