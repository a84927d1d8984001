#pragma once
// Predicates that the call handler and its neighbours share.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// An extension whose mailbox is on ("mb_enable" neither "false" nor "fax").
bool has_voice_mailbox(int account);
// The domain writes the account's name-addr into an offered call's "to".
bool is_canon_enabled(int domain);
// The caller's number of the call: the user of its "from" URI (the number
// of a "tel" URI) in the domain's global form; "" when it has none.
str get_call_caller_number(int call, int domain);
