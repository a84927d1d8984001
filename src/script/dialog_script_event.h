#pragma once
// The scripts' "dialog" event: an account's dialog list after a change.
// When a start-up script defines the handler (system.events.dialog, or
// through system.on), it gets {version, domain, user, state: [{id, cid,
// dir, state, user, local-display, local-identity, local-target,
// local-tag, remote-display, remote-identity, remote-target, remote-tag,
// rendering, resume}]}: the list's version, the domain's and account's
// names, and per dialog its state word and its owner's name. A script
// error is reported and does not reach the caller. Control half,
// ctrl_run_mutex held.
#include "pbx/presence/dialog_info.h"

void emit_dialog_state(int domain, int account, const dialog_list& list);
// Whether a "dialog" handler would be reached: presence skips the
// calculation of an account nothing else watches while no script listens.
bool script_wants_dialog_state();
