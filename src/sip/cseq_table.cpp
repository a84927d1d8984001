// Placeholder of the CSeq table (SEAMS.md): keys are opened and closed;
// the numbering of requests is not built here.
#include "sip/cseq_table.h"

#include "core/never_destroyed.h"
#include "core/random.h"

namespace {
never_destroyed<std::map<str, cseq_entry>> cseq_table_storage;
}  // namespace

std::map<str, cseq_entry>& cseq_table = cseq_table_storage.value;

str cseq_key(const str& call_id, const str& tag)
{
    return tag.is_empty() ? call_id : call_id + " " + tag;
}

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
