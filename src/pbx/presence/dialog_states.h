#pragma once
// The dialog state of every watched account, computed from the live call
// and leg rows, and the telling of its watchers when it changed.
//
// The recalculation is pull-based: whoever may have changed an account's
// calls calls calculate_dialog_state, which rebuilds the account's list,
// compares it with the stored one and only on a difference tells the SIP
// subscribers, the web clients, the pickup groups, CSTA and the scripts.
// An account none of these watches is not rebuilt at all: its stored list
// is dropped, and whoever next reads it (a new subscription, a busy lamp,
// a calculation once something watches) builds it from the rows as they
// are then. What else a calculation keeps up (an extension's
// "active_calls", the camp-on check) is done either way. Control half,
// ctrl_run_mutex held; nothing here locks.
#include <unordered_map>

#include "core/str.h"
#include "pbx/presence/dialog_info.h"

// The last list of every watched account whose state was calculated or
// asked for. Looked up at every calculation and never walked in order:
// hashed, since a system with many agents keeps many lists.
extern std::unordered_map<int, dialog_list> dialog_states;
// The account's entry of dialog_states, made empty; it goes on from the
// version of the account's list that was dropped, if any.
dialog_list& new_stored_list(int account);
// Forgets every stored list and the versions of the dropped ones (tests).
void forget_dialog_states();

// Fills list (cleared first) with the account's dialogs by its type.
void build_account_dialogs(int domain, int account, dialog_list& list);
// A new "dialog" subscription to a plain account gets the current state.
void send_initial_dialog_state(int account, int registration);
// The stored list of the account, calculated first when there is none.
dialog_list& stored_dialog_list(int domain, int account);

// The party of a name-addr column text (display, URI, tag).
party_identity party_from_name_addr(const str& text);
// The URI of the name-addr with its user part replaced by code + name.
str code_target(const str& name_addr_text, const str& code, const str& name);
