#pragma once
// Pickup groups: which watchers' groups name each extension, and the
// combined dialog list of a watcher that its pickup-code key shows.
//
// pickup_groups follows the "pickups" texts account by account; a
// watcher's pickup_states entry is recomputed whenever one of its members'
// dialog state is recalculated. Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"
#include "db/resultset.h"
#include "pbx/presence/dialog_info.h"

// Member extension -> the watchers whose groups name it.
extern std::map<int, resultset> pickup_groups;
// Watcher -> its combined list.
extern std::map<int, dialog_list> pickup_states;

// Re-indexes the account's groups ("pickups", else the domain's) and
// recomputes the account's own watchers.
void update_pickup_groups(int domain, int account);
// update_pickup_groups for every extension of the domain.
void update_domain_pickup_groups(int domain);
// Recomputes and NOTIFYs the pickup state of every watcher of the account.
void update_pickup_state(int domain, int account);
// A new pickup-code subscription gets the watcher's pickup state.
void send_initial_pickup_state(int domain, int watcher, int registration);
// The watcher's combined list (cleared first).
void build_pickup_dialogs(int domain, int watcher, dialog_list& list);
// Forgets everything (tests, database reload).
void clear_pickup_groups();
