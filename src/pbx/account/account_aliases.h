#pragma once
// The names of an account (rows of "user_alias"): adding and removing the
// names an account answers to, and the DID numbers that route to it or to
// a trunk. A change that adds or removes a "+" number of the domain tells
// the domain's trunks again. Control half, ctrl_run_mutex held.
#include <functional>
#include <map>
#include <vector>

#include "core/str.h"

// Numbers in the domain's global form; names lower-cased, as account
// creation stores them, so that find_account finds them.
str alias_name_of(int domain, const str& display);
// Whether the name may become an alias of the account: a name account
// creation takes, held by no other account of the domain and, for a "+"
// number, by no account anywhere else (a number routes to one tenant).
bool alias_name_is_free(int domain, int account, const str& name);
bool is_own_alias_name(int account, const str& name);
void set_primary_alias(int account, int row);

// A new alias of the account for the displayed name (text and comment set
// when given), made the primary one when asked; the row, or 0 when the name
// is empty, already the account's or not free.
int add_account_alias(int account, int domain, const str& display, const str* text, const str* comment,
                      bool primary);
// False, changing nothing, for the account's last alias or a row that is
// not the account's; a removed primary alias hands that role to the
// account's first other one.
bool delete_account_alias(int account, int row);
// The account's aliases become the given names (trimmed, lower-cased, a
// number in the domain's global form with the given text as its display;
// names another account holds are skipped); nothing happens when none is
// left. log_text is set ("Change alias: ...") when anything changed.
void set_account_aliases(int account, int domain, const std::vector<str>& names, str& log_text);

// A new DID row (account 0: bound to no account); with outbound the
// account also takes the number as its caller ID. False when no row could
// be made; the caller has checked that the number is free.
bool add_did_alias(int domain, int account, const str& entered, const str& normalized, bool outbound,
                   const str& trunk, const str& text, const str& comment);
// A DID row of a tenant import: prepare may complete the cells once the
// row number is known (a recording's file name holds it); saved. The row,
// or 0 when none could be made.
int import_did_alias(std::map<str, str>& cells, const std::function<void(int, std::map<str, str>&)>& prepare);
