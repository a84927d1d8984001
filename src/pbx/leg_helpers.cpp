#include "pbx/leg_helpers.h"

#include "core/clock.h"
#include "pbx/number_formats.h"

bool is_pcap_value_active(const str& value)
{
    if (value.is_empty())
        return false;
    if (value == "true")
        return true;
    // "<seconds>.<ms> <text>": empty parts count, so a leading blank leaves
    // an empty time.
    int blank = value.find_char(' ');
    if (blank < 0)
        return false;
    double expiry = value.left(blank).to_double();
    return expiry != 0 && expiry * 1000 > double(time_ms::now().value);
}

str normalize_dialed_number(int domain, const str& text)
{
    str kept;
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const char c = char(text.at(i));
        if (c >= '0' && c <= '9')
            kept += c;
        else if (c == '+' && i == 0)
            kept += c;
        else if (c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.')
            continue;
        else
            return text;
    }
    return to_global_number(domain, kept);
}
