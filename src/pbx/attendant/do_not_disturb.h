#pragma once
// Do-not-disturb of extensions: switching it with a reason and an expiry,
// telling phones and watchers, the expiry timers, and the question routing
// asks (does DND keep this caller away). Control half, ctrl_run_mutex held.
#include "core/str.h"

// state "true" switches DND on; any other text switches it off.
void set_dnd(int account, const str& state, const str& reason, const str& duration);
void set_dnd_on_off(int account, const str& state);
// The extension refuses calls from the caller (an account id, 0 for "any
// caller") because of do-not-disturb.
bool is_dnd_active(int account, int caller);
void dnd_expired(int account);
// Re-arms the expiry of an extension's DND at start-up.
void restore_dnd_timer(int account);
// {"dnd_timeouts":N} for the memory report.
str dnd_timer_statistics();
bool has_extension_legs(int account);
