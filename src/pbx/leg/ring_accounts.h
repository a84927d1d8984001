#pragma once
// Ringing an account: one new outgoing leg per current contact (Teams
// identity, SIP registrations, push tokens), all ringing at once. The legs
// are only made and started; which one answers is for the application that
// asked (leg responses). Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "db/resultset.h"

class name_addr;
struct contact_lists;

// The new "legs" rows; empty when nothing was rung. keep_identity: the
// call's "clip" is not applied, the From goes out as given.
resultset ring_accounts_with_pai(const contact_lists& contacts, int call, int calling_leg, const name_addr& from,
                                 const name_addr& to, const str& preferred_identity, int account, bool secure,
                                 bool keep_identity);

// What the last pass was asked, for tests.
struct ring_accounts_record {
    int64_t calls = 0;
    str last_preferred_identity;
    int last_account = 0;
};
extern ring_accounts_record ring_accounts_seen;
