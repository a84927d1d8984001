#pragma once
// The CO lines of a trunk as one list text: "name" or "name:type" per line,
// separated by single blanks, the name being the primary alias of the line's
// "colines" account. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct web_session;

// The trunk's CO lines in ascending order of their "colines" rows; a line
// whose account is gone is left out; "" when the trunk has none.
str get_trunk_colines(int trunk);

// Makes the trunk's CO lines match the list ("name" or "name:type" entries,
// blank-separated, repeats counted once): lines named in it stay and take
// its type, the others are deleted with their "colines" accounts, and new
// names get a line and an account, in byte order, until one cannot be
// created. An empty list deletes them all. New accounts are created on the
// session's behalf.
void set_trunk_colines(int trunk, const str& list, web_session& session);

// What set_trunk_colines was asked so far (tests).
struct trunk_colines_calls {
    int64_t count = 0;
    int trunk = 0;
    str list;
};
extern trunk_colines_calls trunk_colines_seam;
