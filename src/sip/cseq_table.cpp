#include "sip/cseq_table.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "sip/message.h"

namespace {
never_destroyed<cseq_map> storage;

// The bytes [0, n) of a against those of b, as memcmp, a shorter one first.
int compare_bytes(const unsigned char* a, int an, const unsigned char* b, int bn)
{
    const int common = std::min(an, bn);
    const int c = common > 0 ? memcmp(a, b, size_t(common)) : 0;
    if (c != 0)
        return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// The key against the dialog's key text (the Call-ID, and a blank and the
// tag when there is one), read over the parts where they are.
int compare_key(const str& key, const cseq_dialog& dialog)
{
    const unsigned char* k = key.bytes();
    const int n = key.length();
    const int id_length = dialog.call_id.length();
    if (dialog.tag.is_empty())
        return compare_bytes(k, n, dialog.call_id.bytes(), id_length);
    const int common = std::min(n, id_length);
    const int c = common > 0 ? memcmp(k, dialog.call_id.bytes(), size_t(common)) : 0;
    if (c != 0)
        return c;
    if (n <= id_length)
        return -1;  // the key ends within the Call-ID (or with it): a prefix
    static const unsigned char blank = ' ';
    if (k[id_length] != blank)
        return k[id_length] < blank ? -1 : 1;
    return compare_bytes(k + id_length + 1, n - id_length - 1, dialog.tag.bytes(), dialog.tag.length());
}

// The start of a dialog's numbering: 15 random bits, as peers expect
// numbers well below 2**31.
uint32_t random_start()
{
    return random_below(32768);
}
}  // namespace

cseq_map& cseq_table = storage.value;

bool cseq_key_less::operator()(const str& a, const str& b) const
{
    return compare_bytes(a.bytes(), a.length(), b.bytes(), b.length()) < 0;
}

bool cseq_key_less::operator()(const str& key, const cseq_dialog& dialog) const
{
    return compare_key(key, dialog) < 0;
}

bool cseq_key_less::operator()(const cseq_dialog& dialog, const str& key) const
{
    return compare_key(key, dialog) > 0;
}

str cseq_key(const str& call_id, const str& tag)
{
    if (tag.is_empty())
        return call_id;
    // One block for the whole key.
    str key;
    key.reserve(call_id.length() + 1 + tag.length());
    key.append(call_id);
    key.append_char(' ');
    key.append(tag);
    return key;
}

void add_cseq_entry(const str& call_id, const str& tag, bool port_dialog)
{
    // Looked for by its parts; the key text is made only for a new entry.
    auto at = cseq_table.lower_bound(cseq_dialog{call_id, tag});
    if (at != cseq_table.end() && compare_key(at->first, cseq_dialog{call_id, tag}) == 0)
        return;
    cseq_entry& e = cseq_table.emplace_hint(at, cseq_key(call_id, tag), cseq_entry())->second;
    e.next_number = random_start();
    e.invite_number = 0;
    e.port_dialog = port_dialog;
}

int32_t next_cseq(const str& method, const str& call_id, const str& tag)
{
    auto it = cseq_table.find(cseq_dialog{call_id, tag});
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
    auto it = cseq_table.find(cseq_dialog{call_id, tag});
    if (it == cseq_table.end())
        return 0;
    if (method == sip_names::ack || method == sip_names::cancel)
        return int32_t(it->second.invite_number);
    return int32_t(it->second.next_number);
}

void rename_cseq_entry(const str& call_id, const str& old_tag, const str& new_tag)
{
    auto it = cseq_table.find(cseq_dialog{call_id, old_tag});
    if (it == cseq_table.end())
        return;
    const cseq_entry copy = it->second;
    cseq_table.erase(it);
    cseq_table[cseq_key(call_id, new_tag)] = copy;
}

void erase_cseq_entry(const str& call_id, const str& tag)
{
    auto it = cseq_table.find(cseq_dialog{call_id, tag});
    if (it != cseq_table.end())
        cseq_table.erase(it);
}
