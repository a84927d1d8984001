#pragma once
// What presence learns of the web clients of an account: its state may have
// changed when a client goes, and a client's connection can watch the
// account's calls. Both are presence's (pbx/presence/web_presence.h).
// Control half, ctrl_run_mutex held.
#include <cstdint>

// The account's user state to the domain's notification URLs.
void post_user_state_event(int account, int domain);
// Adds (on) or removes the connection as a watcher of the account's calls.
void subscribe_user_calls(int domain, int account, int64_t connection, bool on);
