#pragma once
// Address-book entries and their speed codes: a code leads to one entry
// only; a shared entry's code wins over every other entry of the domain,
// a personal code never displaces a shared one and replaces the same code
// on the account's other entries.
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// After a shared entry got the code: every other entry of the domain with
// it loses it (logged).
void clear_domain_speed_dial_conflicts(const str& domain, int row, const str& code);
// True (logged) when a shared entry of the domain has the code; else the
// account's other entries with it lose it and the result is false.
bool check_user_speed_dial(const str& domain, const str& account, int row, const str& code);

struct adrbook_entry_fields {
    str number, mobile, fax, first, last, type, cmc, comment, speed, email, company, position;
    bool dnc = false;
    str melody, category;
};
// Stores one shared entry of the domain: a new one for an empty or 0 id,
// else the domain's own entry of that number (another domain's: nothing).
void save_adrbook_entry(tcp_connection& connection, int domain, const str& id, const adrbook_entry_fields& f);
// Digits (and a leading "+") without "-", "(", ")", blanks, "/" and ".";
// any other character gives the whole text in lower case.
str strip_dial_punctuation(const str& text);
