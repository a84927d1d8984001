#pragma once
// Entries of the address books in table "adrbook": the domain's shared book
// (empty "user") and each account's personal one. The entry id is the row
// number. Control half, ctrl_run_mutex held by the caller.
#include "core/str.h"

// The text, in lower case, contains the search (given in lower case); an
// empty search matches everything.
bool matches_search(const str& search, const str& text);

// Adds the entry of that first and last name (compared exactly) to the
// book of the domain and user, both decimal text, or updates the newest
// such entry: its number is the number, else the mobile number, stored as
// entered and in normalised form, with the normalised mobile number. The
// second number is not kept.
void add_adrbook_entry(const str& domain, const str& user, const str& first, const str& last, const str& number,
                       const str& second_number, const str& mobile);

// One page of a book as a JSON array, sorted by "first last" in byte order:
// the domain's shared book with shared set, else the user's own. A search
// (any case) keeps the entries with it in a number, name or other text. A
// page size below 1 is 10, a negative page index 0; a page past the end is
// "[]".
str write_adrbook_json(int domain, int user, const str& search, int page_size, int page_index, bool shared);

// The address-book entry whose number, mobile or fax is the number: the
// account's own entries first, then the domain's shared ones (account 0:
// only those); 0 when none.
int find_adrbook_entry(int domain, int account, const str& number);
