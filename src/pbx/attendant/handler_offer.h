#pragma once
// Time-outs and the idle test used when a call is offered to an account.
// Control half, ctrl_run_mutex held.
#include "pbx/account/account_types.h"

class call_handler;
class name_addr;

// Seconds before an unanswered call goes to the mailbox; no_timeout
// (100000) when the account has no voice mailbox.
int get_mailbox_timeout(int account);
// Seconds before call-forward-on-no-answer applies.
int get_cfn_timeout(int account);
// No leg, not in DND, at least one contact and a free line.
bool is_account_idle(int account);
// The registrations and Teams identities of the hunt list of the extension
// h.account, when its hunt condition holds; empty otherwise.
contact_lists hunt_list_contacts(call_handler& h);
// The call's ring melody: the account's own, else (when the call has none
// yet) the system's tone for internal or outside callers.
void set_ring_melody(int call, int account, bool internal_caller);
// Rings the contacts and then the hunt list's, which show the call as
// deflected while they ring; true when a leg started.
bool ring_with_hunt_list(const contact_lists& contacts, const contact_lists& hunt_contacts, int call, int leg,
                         const name_addr& from, const name_addr& to, int account, bool secure);
