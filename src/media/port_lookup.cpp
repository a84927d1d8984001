#include "media/port_lookup.h"

#include "core/log.h"
#include "core/str_hash.h"
#include "media/call_port.h"
#include "system/threads.h"

namespace {

// One to six digits and nothing else: what is_integer accepts and the
// trimmed reading below gives unchanged.
bool plain_port_number(str_key text)
{
    if (text.is_empty() || text.length() > 6)
        return false;
    for (int i = 0; i < text.length(); i++)
        if (text.bytes()[i] < '0' || text.bytes()[i] > '9')
            return false;
    return true;
}

}  // namespace

int lookup_index(const str& number, const str& call_id)
{
    srv_run_mutex.must_own("lookup_index", 1);
    int64_t index = -1;
    if (!call_id.is_empty()) {
        // The first port listed under the Call-ID (several may be).
        const auto range = call_port_map.equal_range(call_id);
        if (range.first != range.second)
            index = range.first->second;
    } else if (plain_port_number(number)) {
        // The usual text: a port's own decimal number, as commands write it.
        const str_key digits(number);
        index = 0;
        for (int i = 0; i < digits.length(); i++)
            index = index * 10 + (digits.bytes()[i] - '0');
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
