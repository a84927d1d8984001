#include "media/port_lookup.h"

#include "core/log.h"
#include "core/str_hash.h"
#include "media/call_port.h"
#include "system/threads.h"

namespace {

// One to six digits and nothing else (what is_integer accepts and the
// trimmed reading below gives unchanged) read in the same walk: the
// number, or -1 for any other text.
int64_t plain_port_number(str_key text)
{
    const int n = text.length();
    if (n == 0 || n > 6)
        return -1;
    const unsigned char* p = text.bytes();
    int64_t value = 0;
    for (int i = 0; i < n; i++) {
        const unsigned digit = unsigned(p[i]) - '0';
        if (digit > 9)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

int lookup_index(const str& number, const str& call_id)
{
    srv_run_mutex.must_own("lookup_index", 1);
    int64_t index = -1;
    if (!call_id.is_empty()) {
        // The first port listed under the Call-ID (several may be).
        // One walk down the tree: the first entry not below the Call-ID is
        // its first one when it has any.
        const auto first = call_port_map.lower_bound(call_id);
        if (first != call_port_map.end() && first->first == call_id)
            index = first->second;
    } else if (const int64_t plain = plain_port_number(number); plain >= 0) {
        // The usual text: a port's own decimal number, as commands write it.
        index = plain;
    } else if (number.is_integer()) {
        // More digits than any port has: out of range, whatever a wrapped
        // reading would give.
        const str digits = number.trim(str(" \t"));
        if (digits.length() > 6)
            index = digits.at(0) == '-' ? -1 : 1024;
        else
            index = digits.to_int64();
    }
    const call_port* port = index >= 0 && index <= 1023 ? get_call_port(int(index)) : nullptr;
    if (!port || port->is_free()) {
        PBX_LOG(fac_sip, 7, "lookup_index error: Call port index is %d", format_arg_int(int(index)));
        return -1;
    }
    return int(index);
}
