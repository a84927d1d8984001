#pragma once
// Where an account can be reached now, as the registrar knows it. A
// placeholder until the registrar exists (SEAMS.md): it hands out the rows
// a test put in registrar_contacts_seam, otherwise nothing.
#include <map>

#include "db/resultset.h"
#include "pbx/account_types.h"

// Fills all four sets of out (which starts empty) for the account.
void get_account_contacts(int account, contact_lists& out);

// Tests: the "registrations" rows get_account_contacts hands out per account.
extern std::map<int, resultset> registrar_contacts_seam;
