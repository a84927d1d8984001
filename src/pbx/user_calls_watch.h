#pragma once
// What presence learns of the web clients of an account: its state may have
// changed when a client goes, and a client's connection can watch the
// account's calls.
//
// post_user_state_event is a placeholder (SEAMS.md): the HTTP notification
// URLs of a domain get nothing yet; the calls are counted. A connection's
// call watch is real (pbx/presence/web_presence.h) and counted too.
#include <cstdint>

// The account's (and its domain's) user state may have changed.
void post_user_state_event(int account, int domain);
// Adds (on) or removes the connection as a watcher of the account's calls.
void subscribe_user_calls(int domain, int account, int64_t connection_id, bool on);

struct user_calls_watch_seam_state {
    int state_events = 0;
    int subscriptions = 0;
};
extern user_calls_watch_seam_state user_calls_watch_seam;
