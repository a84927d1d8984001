#pragma once
// Ringing an account: one new outgoing leg per current contact (Teams
// identity, SIP registrations, push tokens), all ringing at once.
//
// Placeholder until ringing exists (SEAMS.md): no leg is made; the calls
// are counted for tests. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "db/resultset.h"

class name_addr;
struct contact_lists;

// The new "legs" rows; empty when nothing was rung.
resultset ring_accounts_with_pai(const contact_lists& contacts, int call, int calling_leg, const name_addr& from,
                                 const name_addr& to, const str& preferred_identity, int account, bool secure,
                                 bool keep_identity);

struct ring_accounts_record {
    int64_t calls = 0;
    str last_preferred_identity;
    int last_account = 0;
};
extern ring_accounts_record ring_accounts_seam;
