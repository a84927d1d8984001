#pragma once
// Dial by name: names spelt on the telephone keypad, and the extensions of
// a domain whose first or last name begins with the keyed digits.
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

// Account id (ascending) to the keypad digits of its matching name word.
using name_matches_map = std::map<int, str>;

// The keypad digits of a text, byte by byte: letters (ASCII upper case
// folded) give their key, "0" and "2" to "9" themselves, every other byte
// (including "1", blanks, punctuation and each byte of a multi-byte
// character) gives "1".
str name_to_keypad_digits(const str& text);

// Fills matches with the enabled, visible extensions of the domain that the
// caller (user) may call and that are not hidden from the caller's lists,
// whose first or display name has a word whose keypad digits begin with
// digits. A later word of an account replaces an earlier one.
void find_name_matches(int user, int domain, name_matches_map& matches, const str& digits);

// out becomes the account ids of matches, ascending, separated by one blank.
void join_match_ids(str& out, const name_matches_map& matches);
