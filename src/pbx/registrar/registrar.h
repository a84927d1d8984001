#pragma once
// The registrar: the control half's decisions on REGISTER and SUBSCRIBE
// (registrar_requests.h has the entry points the bridge calls) and what the
// readers of table "registrations" share. Control half, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/str.h"

// False, with the row deleted, once the row's "date" lies more than 1.5
// seconds before now; a row without "date" never expires.
bool check_registration_expiry(int row, time_ns now);

// The expiry the registrar grants for a requested value by event: a
// registration within [min, max]; a subscription what it asked, at most
// five times max for "message-summary" and "as-feature-event" and
// `sub_expires` (at least min) for anything else. A subscription asking
// less than min is refused (423) before it gets here. The limits are the
// ones the last request read (see refresh_expiry_limits).
int grant_expiry(const str& event, int requested);
// Re-reads `min_expires` and `max_expires` into the kept limits.
void refresh_expiry_limits();

// True when the contact text (one name-addr) is a browser client's: URI
// parameter "wrtc" is "true".
bool is_webrtc_contact(const str& contact);

// The watched key of a subscription to a star code (To user beginning
// with "*"): target is set to the account the rest of the user names, code
// to the matched code; empty when no code of the domain matches.
str star_code_key(int domain, const str& to_user, int subscriber, int& target, str& code);

// The policy answered "no further authentication" for this Call-ID on
// behalf of the account (0: a MAC device).
void note_policy_waiver(const str& call_id, int account);
bool has_policy_waiver(const str& call_id, int account);
void forget_policy_waiver(const str& call_id);

// At start-up, with `save_registration` "true": every row kept across the
// restart that a REGISTER or SUBSCRIBE made (it has a "date") goes to the
// server half, which makes the row's record again, so that a call, a
// NOTIFY or a MESSAGE reaches the party at once. Returns how many rows
// were sent.
int restore_saved_registrations();
