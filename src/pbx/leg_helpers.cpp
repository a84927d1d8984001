#include "pbx/leg_helpers.h"

#include "core/clock.h"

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
