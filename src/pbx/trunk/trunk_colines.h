#pragma once
// The CO lines of a trunk as one list text: "name" or "name:type" per line,
// separated by single blanks, the name being the primary alias of the line's
// "colines" account. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct web_session;

// The trunk's CO lines in ascending order of their "colines" rows; a line
// whose account is gone is left out; "" when the trunk has none.
void coline_list(int trunk, str& out);

// Makes the trunk's CO lines match the list (blank-separated words "name"
// or "name:type", taken as a sorted set): a line whose account name has a
// word keeps its row and takes the word's type; other lines go with their
// "colines" accounts (a line without an account stays untouched); the words
// left get a new line each, their accounts created on the session's behalf,
// until one cannot be created. An empty list deletes them all.
void set_trunk_co_lines(int trunk, const str& list, web_session& session);

// What set_trunk_co_lines was asked so far (tests).
struct trunk_colines_calls {
    int64_t count = 0;
    int trunk = 0;
    str list;
};
extern trunk_colines_calls trunk_colines_seen;
