// Placeholders; see mailbox_calls.h and SEAMS.md.
#include "pbx/mailbox_calls.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "pbx/call_rows.h"

std::vector<str> mailbox_calls_seam;

mailbox_call::mailbox_call(int call_row, int leg_row) : call(call_row), leg(leg_row) {}

void mailbox_call::start(bool owner_access, int option)
{
    mailbox_calls_seam.push_back(format("%d %d %d %d", format_arg_int(call), format_arg_int(leg),
                                        format_arg_int(owner_access ? 1 : 0), format_arg_int(option)));
    // Nothing would take the caller in: the call ends as for an account
    // without a mailbox, instead of leaving the caller waiting for ever.
    if (!call_exists(call))
        return;
    PBX_LOG(fac_app, 5, "Call %d: No mailbox can take the call, refusing it", format_arg_int(call));
    hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

bool may_offer_cell_phone(int, int, const str&) { return false; }
