#pragma once
// Calls and legs as rows: a call is one row of "cobjs" (its row number is
// the call number of the log lines), each SIP dialog of it one row of
// "legs" pointing to the call through "ref" and to its call port through
// "id". Nothing else holds call state; the call applications are built over
// the rows for one event at a time (call_objects.h).
//
// Every operation runs in the control half with ctrl_run_mutex held; calls
// and legs are row numbers, a missing row reads as empty and makes the
// writing operations return without effect.
#include <cstdint>

#include "core/str.h"
#include "db/table.h"

class timeout;

bool call_exists(int call);
bool leg_exists(int leg);

// A new leg of the call: port (empty for a leg the system places), Call-ID,
// From, To and user agent as given, "inbound" and "sec" from the flags,
// "start" now, and the caller's own cells of more (none of the columns
// above) in the same step (saved). Records the call and leg peaks. Returns
// the leg.
int create_leg(bool inbound, const str& port, const str& call_id, const str& from, const str& to, const str& user_agent,
               int call, bool secure, std::initializer_list<table::new_cell> more = {});

// Writes a changed "state" (saved) and notifies the watchers; stamps an
// empty "t0", and an empty "t1" on "connected", whether or not it changed.
void set_call_state(int call, const str& state);
// "Call %d: Notify state %s" and the dialog states of the owner and of
// every leg's account.
void notify_call_state(int call);
// Moves the leg to the state ("terminated" is final) and fires the script
// call events of its account; nothing when the state is unchanged.
void set_leg_state(int leg, const str& state);
void refresh_leg_presence(int leg);
// Both "ofrom" and "oto" name extensions of the call's domain.
bool is_extension_to_extension_call(int call);
// Eight lower-case hexadecimal digits and "@pbx", the first seven from the
// secure source (so more than 28 random bits: see new_call_id_random_bits).
str new_call_id();
// Hangs up one leg: snapshot into "cdrinfo", the code and reason to the
// server half, state "terminated". A terminated leg is left alone.
void hangup_leg(int call, int leg, int code, const str& reason);
// Drops every callback of the call, hangs up each leg, and finishes the
// call at once (no leg, or at_once: the legs are ended as remove_leg ends
// them) or when the last leg is removed, at the latest after 10 seconds.
void hangup_call(int call, int code, const str& reason, bool at_once);
// The end of a leg's dialog as the server half reports it: recordings
// closed, "stat" written, the leg's records written, the row deleted, the
// account's availability and presence updated, its CO line released; the
// call is finished when this was its last leg. end_kind is not used.
void remove_leg(int call, int leg, const str& end_kind, const str& statistics);
// The lowest leg of the call other than leg (0: the primary leg) that is
// not "terminated"; 0 when none.
int find_other_active_leg(int call, int leg);
int get_primary_leg(int call);
// Hangs up every leg except the primary leg, the kept leg and legs a Teams
// peer holds.
void disconnect_other_legs(int call, int kept_leg, int code, const str& reason);
// Adds the account to the call's "missed" accounts (blank-separated, each
// once): it was rung for the call and did not take it. The records of its
// legs that end afterwards show the call as missed in its history.
void add_missed_account(int call, int account);
// Whether the account is among the call's "missed" accounts.
bool is_missed_account(int call, int account);
// "connected", "holding" and "onhold".
bool is_answered_state(const str& state);
// Whether the account can take another call (call waiting and "lines").
bool has_free_line(int account, bool honour_call_waiting, bool require_no_leg, bool internal_call);

// Closes every open recording of the leg's "reci" list (no duration, or an
// empty one): its duration becomes the whole seconds from its start
// (monotonic, 16 hexadecimal digits) to now.
void close_leg_recordings(int leg);

// The legs of a call still to be retired (hang-up timer, immediate end,
// call finish): each is ended as remove_leg ends one, without finishing the
// call. Returns how many legs were ended.
int retire_call_legs(int call);

// The hang-up time-out map: the pending 10-second finish of each call.
// drop: the call's entry goes (its timer with it). Tests read the timer.
void drop_hangup_timeout(int call);
void clear_hangup_timeouts();
int hangup_timeout_count();
const timeout* find_hangup_timeout(int call);
