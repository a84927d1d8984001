#pragma once
// Dial-plan patterns and replacements. A simple pattern is "|"-separated
// alternatives of digits, "x", a leading "+", a trailing "*" and classes
// ("[2-5]", or letters naming an area); any other pattern is a regular
// expression of the pattern engine, matched against "number@domain".
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

// Letter to value for "\r", "\c", "\d", "\x", "\y", "\z" in replacements.
using dial_variables = std::map<char, str>;

// simple: the pattern is a simple pattern (then no regular expression is
// needed). matched: on a match, what a trailing "*" took, else the whole
// number; left alone otherwise. domain selects the domain's log.
void dial_pattern_match(int domain, const str& pattern, const str& number, bool& simple, str& matched);
// The plain-number result of a replacement for a matched number.
str dial_replacement_apply(const str& matched, const str& replacement, const dial_variables& variables);
// The replacement half of a regular-expression rule whose result is a SIP
// URI on the host in variable r.
str dial_replacement_to_rule(const str& replacement);
// The SIP URI of a simple match on the host. The matched number is
// percent-escaped where it enters the user part (digits, "*" and "+" stay),
// so it can add neither parameters nor a host.
str dial_replacement_to_uri(const str& replacement, const str& matched, const str& host,
                            const dial_variables& variables);
