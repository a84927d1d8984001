#pragma once
// Do-not-call marks of address-book entries. Numbers are compared as
// stored, byte for byte; only the first row found for a column counts.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// user 0: the domain's own book (empty "user").
bool adrbook_find_dnc(int domain, int user, const str& column, const str& number);
// The user's book: "number", else "mobile", else "fax".
bool is_personal_dnc(int domain, int user, const str& number);
bool is_domain_dnc(int domain, const str& number);
// Empties the mark of the first entry of the user's book with the number in
// that column (saved); true when there is such an entry.
bool adrbook_clear_dnc(int domain, int user, const str& column, const str& number);
void clear_personal_dnc(int domain, int user, const str& number);
