// Placeholder; see transaction_table.h and SEAMS.md.
#include "sip/transaction_table.h"

#include <map>

#include "core/never_destroyed.h"
#include "core/random.h"

namespace {

struct cseq_entry {
    uint32_t next_number = 0;
    uint32_t invite_number = 0;
    bool port_dialog = false;
};

never_destroyed<std::map<str, cseq_entry>> cseq_table_storage;
std::map<str, cseq_entry>& cseq_table = cseq_table_storage.value;

str cseq_key(const str& call_id, const str& tag)
{
    return tag.is_empty() ? call_id : call_id + " " + tag;
}

}  // namespace

void add_cseq_entry(const str& call_id, const str& tag, bool port_dialog)
{
    const str key = cseq_key(call_id, tag);
    if (cseq_table.count(key))
        return;
    cseq_entry entry;
    entry.next_number = random_below(32768);
    entry.port_dialog = port_dialog;
    cseq_table.emplace(key, entry);
}

void erase_cseq_entry(const str& call_id, const str& tag)
{
    cseq_table.erase(cseq_key(call_id, tag));
}

bool has_cseq_entry(const str& call_id, const str& tag)
{
    return cseq_table.count(cseq_key(call_id, tag)) > 0;
}

size_t cseq_entry_count()
{
    return cseq_table.size();
}

void erase_port_transactions(const str&, int) {}
