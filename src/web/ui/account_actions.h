#pragma once
// Actions on the accounts ticked in the account list (the blank-separated
// names of the form field "accounts", resolved in the domain): phones
// rebooted or resynced, data removed or reset, address-book visibility,
// dial plan or extension use set, plug-and-play opened, and the accounts
// deleted, enabled or disabled. A name that finds no account (or an account
// of the wrong type for an extension action) is skipped.
//
// Control main thread, ctrl_run_mutex held; the caller answers the request.
#include <map>

#include "core/str.h"

class tcp_connection;

// Applies the action to every selected account of the domain; an unknown
// action changes nothing.
void run_account_action(tcp_connection& connection, int domain, const str& action);
// The buttons of the account list: the exact alias names of the domain,
// disabled accounts included.
void delete_selected_accounts(int domain, const std::map<str, str>& fields);
void enable_selected_accounts(int domain, const std::map<str, str>& fields);
void disable_selected_accounts(int domain, const std::map<str, str>& fields);
