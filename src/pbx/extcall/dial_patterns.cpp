#include "pbx/extcall/dial_patterns.h"

#include <vector>

#include "core/log.h"
#include "pbx/extcall/area_codes.h"
#include "sip/pattern.h"
#include "net/sip/uri.h"

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// One class of an alternative, read from just after its "[".
struct pattern_class {
    int end = -1;     // position after the closing "]"; -1 when not closed
    bool valid = false;
    str letters;      // the area name, empty when the class names none
};

// Reads the class starting after the "[" at position start. When number is
// given, digit_match tells whether its byte at position at is one of the
// class's digits or ranges.
pattern_class read_class(const str& alternative, int start, const str* number, int at, bool& digit_match)
{
    pattern_class c;
    digit_match = false;
    const unsigned char want = number ? number->at(at) : 0;
    const int n = alternative.length();
    int i = start;
    while (i < n && alternative.at(i) != ']') {
        const unsigned char b = alternative.at(i);
        if (is_digit(b) && alternative.at(i + 1) == '-') {
            const unsigned char high = alternative.at(i + 2);
            if (!is_digit(high))
                return c;
            if (number && want >= b && want <= high)
                digit_match = true;
            i += 3;
        } else if (is_digit(b)) {
            if (number && want == b)
                digit_match = true;
            i++;
        } else if (is_letter(b)) {
            c.letters.append_char(static_cast<char>(b));
            i++;
        } else {
            return c;
        }
    }
    if (i >= n)
        return c;
    c.end = i + 1;
    c.valid = c.letters.is_empty() || find_area_codes(c.letters) != nullptr;
    return c;
}

// Whether a trimmed, lower-cased alternative is made only of the elements
// a simple pattern allows.
bool is_simple_alternative(const str& alternative)
{
    const int n = alternative.length();
    for (int i = 0; i < n;) {
        const unsigned char b = alternative.at(i);
        if (b == 'x' || is_digit(b) || (b == '+' && i == 0) || (b == '*' && i == n - 1)) {
            i++;
        } else if (b == '[') {
            bool unused = false;
            const pattern_class c = read_class(alternative, i + 1, nullptr, 0, unused);
            if (!c.valid)
                return false;
            i = c.end;
        } else {
            return false;
        }
    }
    return true;
}

// How many bytes of the number from position at an area class takes: the
// longest of the area's codes that the number continues with; 0 for none.
// Codes of different lengths are allowed, so the code and not the length
// of the area's name decides.
int area_code_length(const str& area, const str& number, int at)
{
    const std::set<str>* codes = find_area_codes(area);
    if (codes == nullptr)
        return 0;
    const str rest = number.substr_from(at);
    int best = 0;
    for (const str& code : *codes)
        if (code.length() > best && rest.left(code.length()) == code)
            best = code.length();
    return best;
}

// Matches one checked alternative against the whole number. star is set
// when a trailing "*" took the rest of the number (at least one byte).
bool match_alternative(const str& alternative, const str& number, bool& has_star, str& star)
{
    has_star = false;
    star.clear();
    const int an = alternative.length();
    const int nn = number.length();
    int a = 0;
    int p = 0;
    while (a < an && p < nn) {
        const unsigned char b = alternative.at(a);
        if (b == 'x') {
            a++;
            p++;
        } else if (b == '*') {
            has_star = true;
            star = number.substr_from(p);
            p = nn;
            a++;
        } else if (b == '[') {
            bool digit_match = false;
            const pattern_class c = read_class(alternative, a + 1, &number, p, digit_match);
            const int taken = c.letters.is_empty() ? (digit_match ? 1 : 0) : area_code_length(c.letters, number, p);
            if (taken == 0)
                return false;
            a = c.end;
            p += taken;
        } else {
            if (number.at(p) != b)
                return false;
            a++;
            p++;
        }
    }
    return a == an && p == nn;
}

// The forms of a replacement that need no pattern engine.
enum class plain_form {
    empty,            // ""
    digits,           // "4930", never empty
    digits_star,      // "0*", "*"
    plus_digits,      // "+4930", "+"
    plus_digits_star, // "+49*", "+*"
    other,
};

plain_form classify(const str& replacement)
{
    const int n = replacement.length();
    if (n == 0)
        return plain_form::empty;
    const bool plus = replacement.at(0) == '+';
    const int begin = plus ? 1 : 0;
    const bool star = n > begin && replacement.at(n - 1) == '*';
    const int end = star ? n - 1 : n;
    if (!replacement.substr(begin, end - begin).is_digits())
        return plain_form::other;
    if (plus)
        return star ? plain_form::plus_digits_star : plain_form::plus_digits;
    return star ? plain_form::digits_star : plain_form::digits;
}

// The dialled number as it may stand in a URI's user part: dial characters
// stay, everything else (";", "@", "?", "#", ...) is percent-escaped, so a
// number can never add parameters or a host of its own (RFC 3261 19.1.2).
str escape_user_number(const str& number)
{
    static const char_set allowed = char_set::alnum_plus("-_.!~*'()+");
    static const char hex[] = "0123456789ABCDEF";
    const int n = number.length();
    str out;
    for (int i = 0; i < n; i++) {
        const unsigned char b = number.at(i);
        if (allowed.has(b)) {
            out.append_char(static_cast<char>(b));
        } else {
            out.append_char('%');
            out.append_char(hex[b >> 4]);
            out.append_char(hex[b & 15]);
        }
    }
    return out;
}

str phone_uri(const str& user, const str& host)
{
    return str("sip:") + user + str("@") + host + str(";user=phone");
}

}  // namespace

void dial_pattern_match(int domain, const str& pattern, const str& number, bool& simple, str& matched)
{
    simple = false;
    if (pattern.trim(whitespace_str).is_empty()) {
        simple = true;
        return;
    }
    std::vector<str> alternatives;
    const int n = pattern.length();
    for (int start = 0; start <= n;) {
        int end = start;
        while (end < n && pattern.at(end) != '|')
            end++;
        const str alternative = pattern.substr(start, end - start).trim(whitespace_str).to_lower();
        if (!alternative.is_empty()) {
            if (!is_simple_alternative(alternative))
                return;
            alternatives.push_back(alternative);
        }
        start = end + 1;
    }
    simple = true;
    // Every alternative is tried; the last that matches decides. Each
    // starts without a star part of its own.
    for (const str& alternative : alternatives) {
        bool has_star = false;
        str star;
        if (!match_alternative(alternative, number, has_star, star))
            continue;
        if (has_star) {
            PBX_LOG_DOMAIN(fac_trunk, 9, domain, "Dialplan: Simple match begin of %s to %s", format_arg_str(number),
                           format_arg_str(pattern));
            matched = star;
        } else {
            PBX_LOG_DOMAIN(fac_trunk, 9, domain, "Dialplan: Simple match %s to %s", format_arg_str(number),
                           format_arg_str(pattern));
            matched = number;
        }
    }
}

str dial_replacement_apply(const str& matched, const str& replacement, const dial_variables& variables)
{
    if (matched.is_empty())
        return str();
    switch (classify(replacement)) {
    case plain_form::empty:
        return str();
    case plain_form::digits:
    case plain_form::plus_digits:
        return replacement;
    case plain_form::digits_star:
    case plain_form::plus_digits_star:
        return replacement.left(replacement.length() - 1) + matched;
    case plain_form::other:
        return pattern_substitute_vars(matched, str("!(.*)!") + replacement + str("!"), variables);
    }
    return str();
}

str dial_replacement_to_rule(const str& replacement)
{
    // "\+" keeps a "+" literal; "\1" is the match, "\r" the trunk's host.
    switch (classify(replacement)) {
    case plain_form::empty:
        return str("sip:\\1@\\r;user=phone");
    case plain_form::digits_star:
        return str("sip:") + replacement.left(replacement.length() - 1) + str("\\1@\\r;user=phone");
    case plain_form::plus_digits_star:
        return str("sip:\\") + replacement.left(replacement.length() - 1) + str("\\1@\\r;user=phone");
    case plain_form::plus_digits:
        return str("sip:\\") + replacement + str("@\\r;user=phone");
    case plain_form::digits:
        return str("sip:") + replacement + str("@\\r;user=phone");
    case plain_form::other:
        return replacement;
    }
    return replacement;
}

str dial_replacement_to_uri(const str& replacement, const str& matched, const str& host,
                            const dial_variables& variables)
{
    if (matched.is_empty())
        return str();
    const str user = escape_user_number(matched);
    switch (classify(replacement)) {
    case plain_form::empty:
        return phone_uri(user, host);
    case plain_form::digits_star:
    case plain_form::plus_digits_star:
        return phone_uri(replacement.left(replacement.length() - 1) + user, host);
    case plain_form::digits:
    case plain_form::plus_digits:
        return phone_uri(replacement, host);
    case plain_form::other:
        return pattern_substitute_vars(user, str("!(.*)!") + replacement + str("!i"), variables);
    }
    return str();
}
