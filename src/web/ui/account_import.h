#pragma once
// Creating accounts from the account form, the REST API and the script
// host: one extension with its personal data, several accounts of another
// type by name, or many from a CSV text; a second CSV text updates
// existing accounts.
//
// Every account is made through create_user_for_session with a working
// session of the caller's level in the request's domain, so it lands there
// whatever a CSV line says. A CSV never writes the account's "domain",
// "type" or "id"; an update writes per-type columns only into the
// account's own type; below the administrator levels a dial plan is taken
// only when it is the domain's or a global one (otherwise "dial_plan"
// stays 0 for a CSV, unchanged for the form).
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;
struct web_session;

struct account_form {
    str account_ext, account, type, first_name, last_name, position, department, building, password, web_pass,
        mb_pin, cell, email, mac, vendor, model, pnp, dialplan, location, csv, csv1;
};

// The reason of the last creation that the naming refused (create_user's
// words, "the name \"200\" is already in use"); "" when none was refused.
str add_accounts(tcp_connection& connection, const account_form& form);
// The session's value "domain" names the domain; its level the rights.
void import_accounts_csv(const str& csv, web_session& session);
void update_accounts_csv(const str& csv, web_session& session);
// The row number of the dial plan of that name that the session may use
// (its domain's or a global one, any for an administrator); 0 for none.
int usable_dial_plan_by_name(web_session& session, const str& name);
// Whether the session may use the dial plan row.
bool may_use_dial_plan(web_session& session, int plan);
