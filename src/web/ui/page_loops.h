#pragma once
// The lists a page template may loop over: the account's recent calls of
// one kind ("missed", "dialed", "received", the 25 newest) and the
// dial-by-name search over the address books and the domain's extensions
// ("adrbook [limit]", keypad digits of the request parameter "match").
// Each entry sets session values and expands the loop body once.
//
// Control main thread, while a page is expanded.
#include <map>

#include "core/str.h"

class tcp_connection;
class resultset;

struct adrbook_match {
    str first_name, last_name, display_name, number, display_number;
};
// Sort key "<last> <first> <number>" to hit.
using adrbook_matches = std::map<str, adrbook_match>;

void expand_page_loop(tcp_connection& connection, const str& loop_words, const str& body, const str& file_name);
// One keypad digit per byte: letters give 2 to 9, every other byte 0.
str keypad_digits(const str& text);
void collect_adrbook_matches(adrbook_matches& result, const resultset& rows, const str& digits, int limit);
void collect_domain_adrbook_matches(adrbook_matches& result, const str& domain, const str& digits, int limit);
void collect_personal_adrbook_matches(adrbook_matches& result, const str& account, const str& digits, int limit);
