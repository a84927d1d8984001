#include "sip/cseq_table.h"

#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "sip/message.h"

namespace {
never_destroyed<std::map<str, cseq_entry>> storage;

// The start of a dialog's numbering: 15 random bits, as peers expect
// numbers well below 2**31.
uint32_t random_start()
{
    return random_below(32768);
}
}  // namespace

std::map<str, cseq_entry>& cseq_table = storage.value;

str cseq_key(const str& call_id, const str& tag)
{
    if (tag.is_empty())
        return call_id;
    return call_id + " " + tag;
}

void add_cseq_entry(const str& call_id, const str& tag, bool port_dialog)
{
    const str key = cseq_key(call_id, tag);
    if (cseq_table.count(key))
        return;
    cseq_entry& e = cseq_table[key];
    e.next_number = random_start();
    e.invite_number = 0;
    e.port_dialog = port_dialog;
}

int32_t next_cseq(const str& method, const str& call_id, const str& tag)
{
    auto it = cseq_table.find(cseq_key(call_id, tag));
    if (it == cseq_table.end()) {
        if (method == sip_names::notify)
            PBX_LOG(fac_sip, 1, "Unregistered subscription %s (tag=%s)", format_arg_str(call_id), format_arg_str(tag));
        return int32_t(random_start() + 1);
    }
    cseq_entry& e = it->second;
    if (method == sip_names::ack || method == sip_names::cancel)
        return int32_t(e.invite_number);
    const uint32_t number = e.next_number++;
    if (method == sip_names::invite)
        e.invite_number = number;
    return int32_t(number);
}

int32_t peek_cseq(const str& method, const str& call_id, const str& tag)
{
    auto it = cseq_table.find(cseq_key(call_id, tag));
    if (it == cseq_table.end())
        return 0;
    if (method == sip_names::ack || method == sip_names::cancel)
        return int32_t(it->second.invite_number);
    return int32_t(it->second.next_number);
}

void rename_cseq_entry(const str& call_id, const str& old_tag, const str& new_tag)
{
    const str old_key = cseq_key(call_id, old_tag);
    auto it = cseq_table.find(old_key);
    if (it == cseq_table.end())
        return;
    const cseq_entry copy = it->second;
    cseq_table.erase(it);
    cseq_table[cseq_key(call_id, new_tag)] = copy;
}

void erase_cseq_entry(const str& call_id, const str& tag)
{
    cseq_table.erase(cseq_key(call_id, tag));
}
