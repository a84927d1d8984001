#pragma once
// Account creation as the add-account form and the REST API ask for it: one
// extension with its personal data, several accounts of another type by
// name, or accounts imported or modified from CSV text. The accounts are
// created in the connection's domain (domain_id) on behalf of a working
// session at the level of the connection's session. Nothing is reported
// back: a refused name is only logged. Control half, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The texts of the form, in the form's order; vendor and model are given
// to each phone of "mac".
struct add_accounts_form {
    str account_ext, account, type, first_name, last_name, position, department, building, password, web_pass,
        mb_pin, cell, email, mac, vendor, model, pnp, dialplan, location, csv, csv1;
};

void add_accounts(tcp_connection& connection, const add_accounts_form& form);

// The calls that reached the CSV import and modification, which do nothing
// yet (tests).
extern int add_accounts_csv_seam_calls;
