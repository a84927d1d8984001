#include "pbx/leg_helpers.h"

#include "core/clock.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/number_formats.h"
#include "system/registry.h"
#include "system/settings_table.h"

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

int get_max_call_duration(int domain)
{
    const int own = table_by_name(str("domains"))->get(domain, str("max_call_duration")).to_int();
    if (own > 0)
        return own;
    return ctrl_read_registry(setting::max_call_duration).to_int();
}

bool is_trunk_pcap_on(int trunk)
{
    if (trunk <= 0)
        return false;
    table* trunks = table_by_name(str("trunks"));
    const str value = trunks->get(trunk, str("pcap"));
    if (is_pcap_value_active(value))
        return true;
    // Only an expiry time is cleared; "false" and the like stay as written.
    if (value.find_char(' ') >= 0)
        trunks->set(trunk, str("pcap"), str(), true, false);
    return false;
}
