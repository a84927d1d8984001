#pragma once
// What the call rows tell the presence subsystem: an account's dialog
// (busy-lamp) state and a domain's call-state event. The calculation lives
// in pbx/presence/dialog_states.cpp, the web-client events in
// pbx/presence/web_presence.cpp. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

class resultset;

// Rebuilds the account's dialogs from the call and leg rows and, when they
// differ from the stored ones, tells every watcher; while nothing watches
// the account its list is dropped instead (pbx/presence/dialog_states.h).
// Within a batch it only notes the account.
void calculate_dialog_state(int account);
// The same for an extension when its legs given, or their calls, changed
// (new legs started, a call's state written). A leg shows in the
// extension's dialogs only once it has a state itself, and the change that
// gives it one asks for a full calculation: while none of the legs has one
// and the extension's list is stored, the list cannot have changed, so only
// what an unchanged calculation does is done (its log line, the pickup
// watchers' update) without rebuilding the list. Within a batch a full
// request for the same account wins. The request counts as made either way.
void calculate_dialog_state_for_legs(int account, const resultset& legs);
void calculate_dialog_state_for_leg(int account, int leg);

// While one lives, calculate_dialog_state notes the accounts; the end of the
// outermost batch calculates each noted account once, in the order first
// noted. One event about a call (an answer, a hang-up) changes its
// accounts' calls several times over, each change asking for a calculation
// that rebuilds every dialog of the account; the watchers need only the
// state the event leaves.
// open_dialog_state_batch and close_dialog_state_batch are the same as a
// pair, for a caller whose scope is not a block (the server half's event
// dispatch, through hooks).
void open_dialog_state_batch();
void close_dialog_state_batch();
class dialog_state_batch {
public:
    dialog_state_batch() { open_dialog_state_batch(); }
    ~dialog_state_batch() { close_dialog_state_batch(); }
    dialog_state_batch(const dialog_state_batch&) = delete;
    dialog_state_batch& operator=(const dialog_state_batch&) = delete;
};
// The domain's call-state event to its web clients, at most one a second.
void schedule_call_state_event(int domain);
// {"action":"user-change",...} about the account to its call watchers.
void send_user_change_event(int domain, int account);
// The account's "extcall" while its "extts" (monotonic time, 16 hex digits)
// lies in the future, else ""; an expired "extts" is cleared.
str get_external_call_marker(int account);

// Tests: the latest calls, in order (the real work is done as well). A
// running server makes these calls forever, so each list keeps only its
// most recent entries.
struct dialog_state_record {
    std::vector<int> accounts;      // calculate_dialog_state
    std::vector<int> domains;       // schedule_call_state_event
    std::vector<int> user_changes;  // send_user_change_event, accounts
    std::vector<int> dnd_states;    // send_dnd_blf, accounts
};
// Appends to one of the lists above, dropping the older half when full.
template <class T>
void note_recent_call(std::vector<T>& list, T value)
{
    if (list.size() >= 512)
        list.erase(list.begin(), list.begin() + 256);
    list.push_back(std::move(value));
}
extern dialog_state_record dialog_state_calls;
