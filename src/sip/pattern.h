#pragma once
// The system's own small pattern language and its substitution rule, used by
// dial plans, NAPTR and ENUM resolution, routing and provisioning.
//
// It looks like a familiar regular-expression dialect but matches
// differently: a repetition stops as soon as the rest of the pattern can
// match, there is no backtracking into groups, the first matching
// alternative wins, and no match and an empty match are the same result.
//
// Patterns can arrive from DNS answers, so every call bounds its work: a
// pattern nested deeper than pattern_max_depth, or a search that takes more
// than pattern_max_steps matching steps, is given up (no match, one log line).
#include <map>

#include "core/str.h"

constexpr int pattern_max_depth = 100;
constexpr long pattern_max_steps = 200000;

// The groups 0..9 of a match (all empty at first) and the group counter.
struct pattern_context {
  str groups[10];
  int counter = 1;
};

// The first non-empty match of the pattern in the text, as plain text; empty
// when there is none. ignore_case folds ASCII letters.
str pattern_find(const str& text, const str& pattern, bool ignore_case);

// A rule is "<d>pattern<d>replacement<d>flags" with any delimiter byte d; the
// flag "i" ignores case. The result is the expanded replacement of the first
// non-empty match (\1..\9 insert groups), or the empty text.
str pattern_substitute(const str& subject, const str& rule);
// The same, with "\c" inserting the variable c of the map when it is a key.
str pattern_substitute_vars(const str& subject, const str& rule, const std::map<char, str>& vars);

// Cuts a rule into pattern, replacement and flags; when the replacement is
// empty the whole rule is the pattern.
void pattern_split_rule(const str& rule, str& pattern, str& replacement, str& flags);

// The ENUM domain of a telephone number: its digits reversed, each followed
// by ".", then the suffix; empty when the number holds a letter.
str make_enum_domain(const str& number, const str& suffix);

// Length of the atom at the front of a pattern (a class, a group, a backslash
// pair or one byte); 0 when a class or group is not closed.
int pattern_next_atom(const char* p, int n);
// Length of the quantifier at the front of the text after an atom; 0 for none.
int pattern_quantifier(const char* p, int n);
