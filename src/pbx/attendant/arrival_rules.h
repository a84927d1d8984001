#pragma once
// Predicates that the call handler and its neighbours share.
// Control half, ctrl_run_mutex held.

// An extension whose mailbox is on ("mb_enable" neither "false" nor "fax").
bool has_voice_mailbox(int account);
// The domain writes the account's name-addr into an offered call's "to".
bool is_canon_enabled(int domain);
