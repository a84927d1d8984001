#pragma once
// The dialog state of every watched account, computed from the live call
// and leg rows, and the telling of its watchers when it changed.
//
// The recalculation is pull-based: whoever may have changed an account's
// calls calls calculate_dialog_state, which rebuilds the account's list,
// compares it with the stored one and only on a difference tells the SIP
// subscribers, the web clients, the pickup groups, CSTA and the scripts.
// dialog_states entries live until the process ends. Control half,
// ctrl_run_mutex held; nothing here locks.
#include <unordered_map>

#include "core/str.h"
#include "pbx/presence/dialog_info.h"

// The last list of every account whose state was calculated or asked for.
// Looked up at every calculation and never walked in order: hashed, since
// a system with many agents keeps many lists.
extern std::unordered_map<int, dialog_list> dialog_states;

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
