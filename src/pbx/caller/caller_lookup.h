#pragma once
// The continuation of an incoming call after a caller-ID lookup, and the
// search for a leg named by a Replaces header (RFC 3891). Control half,
// ctrl_run_mutex held.
#include "core/str.h"

struct incoming_call_event;

// Rebuilds the call from the event text as the server half sent it, shows
// the caller and the callee as the lookup names them (empty texts change
// nothing) and hands the call to the routing with the score as its text.
// The names change only what is shown: who the caller is stays as the
// server half reported it.
void script_incoming_call(const str& event, int score, const str& request_uri, const str& from_display,
                          const str& from_number, const str& to_display, const str& to_number, const str& melody);

// The record script_incoming_call continues with: the event decoded as
// when it came, then the lookup's names (empty texts change nothing).
void read_looked_up_call(const str& event, const str& request_uri, const str& from_display, const str& from_number,
                         const str& to_display, const str& to_number, incoming_call_event& call);

// A Replaces value: "call-id;to-tag=...;from-tag=...[;early-only]". False
// when the Call-ID or either tag is missing.
bool parse_replaces(const str& replaces, str& call_id, str& to_tag, str& from_tag);
// The "legs" row of the domain that the Replaces Call-ID and tags name: the
// leg with that Call-ID, else the first outgoing leg of a call of the
// domain with that primary Call-ID. The dialog tags of the leg's call port
// must be the two tags given (in either order, as dialog-event watchers
// see the dialog from the other side); an empty tag matches nothing. 0
// when none.
int find_leg_by_call_id(int domain, const str& call_id, const str& from_tag, const str& to_tag);
// May the account take over the leg through Replaces: the leg's call is in
// the account's domain, and the account is a party of that call (it has a
// leg in it) or holds the "pickup" permission towards an account of it.
bool may_replace_leg(int account, int leg);
// The current local and remote dialog tags of the leg's call port; false
// when the leg has no port in use for its Call-ID.
bool get_leg_dialog_tags(int leg, str& local_tag, str& remote_tag);
