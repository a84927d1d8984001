#pragma once
// Camp-on and the automatic callback: whether a caller who meets a busy or
// unanswered extension may be offered to wait for it, the stored requests
// (table "autocallback") with their expiry, and the callback that brings
// the two parties together once both are free. Control half,
// ctrl_run_mutex held.
#include "core/clock.h"

// May the caller of the call (on the leg) be offered camp-on on the
// account: not when the domain switched camp-on off or the caller is on the
// account's black list; an outside caller only when white-listed or a known
// cell phone of the domain.
bool is_camp_on_allowed(int call, int leg, int domain, int account);

// The first live request in which the account is the requester ("fuser")
// or the target ("tuser"); expired requests met on the way are deleted.
// 0 when none is left.
int find_camp_on_request(int account, bool as_requester);
// The same at a given wall-clock moment.
int find_camp_on_request_at(int account, bool as_requester, time_ms now);

// The account may have become free: starts at most one callback, first of
// a request on the account as target whose requester is free, else of the
// account's own request made on busy when its target is free.
void check_camp_on(int account);

// Starts the callback of the request row. An extension requester in
// do-not-disturb towards the target, or without a contact, keeps its
// request for the next try. An outside requester is called back only on a
// cell-phone number stored for an account of the target's domain; any
// other outside request is dropped.
void start_camp_on_callback(int request);
