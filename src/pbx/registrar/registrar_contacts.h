#pragma once
// Where an account can be reached now and who watches it, read from table
// "registrations" (rows whose expiry passed are deleted on the way), and
// whether one account may watch or pick up another's calls. Control half,
// ctrl_run_mutex held.
#include "core/str.h"
#include "db/resultset.h"
#include "pbx/account/account_types.h"

// The account's current contacts: the phones of the account it is
// hot-desked at (or its own), its own browser clients, itself when rung on
// Teams, and its app's push tokens that no live browser registration
// serves. Fills out, which starts empty.
void get_account_contacts(int account, contact_lists& out);
// The rows to notify about the account's state for one event package
// ("message-summary" by subscriber, others by watched account; the empty
// event gives its registrations).
void get_event_registrations(int account, const str& event, contact_lists& out);
// The subscriptions of the domain that watch the key (an account id or a
// star-code key), with those "regidx" adds.
void get_account_subscriptions(int domain, const str& key, const str& event, contact_lists& out);
// Deletes every row watching the account (registrations and subscriptions).
void delete_account_subscriptions(int account);

// May the watcher see the target's call state.
bool can_monitor_account(int target, int watcher);
// May the picker take the target's ringing calls.
bool can_pickup_account(int target, int picker);
