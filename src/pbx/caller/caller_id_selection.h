#pragma once
// Which number and display name the far end sees when a call leaves the
// system. A rule set (a trunk's own for ordinary or emergency calls, else a
// built-in one) lists rules left to right; each rule is optional conditions
// and one source of a number, joined by ":". The first rule whose
// conditions hold and whose source yields a number decides both.
//
// Numbers stored on accounts and domains are ANI lists: blank-separated
// items, each a number, "+prefix:number" (for destinations that begin with
// the prefix) or "trunk:number" (for calls through that trunk).
//
// Control half, ctrl_run_mutex held; nothing is kept between calls.
#include "core/str.h"

// True when a rule chose a number: number and display are written only
// then. withhold: the caller asks to withhold the identity (condition
// "clip"). destination: the called number as it will be sent, a plain
// number; it serves only the "+prefix" items of ANI lists.
bool select_caller_id(int domain, int account, int trunk, int call, bool emergency, bool withhold,
                      const str& destination, str& number, str& display);
// The number an ANI list gives for the trunk and destination, normalised
// to the domain's global form; empty when no item fits.
str choose_ani_from_list(int domain, int trunk, const str& list, const str& destination);
// Ten digits that no account holds as its endpoint id ("epid").
str new_epid();

// Built-in rule sets for calls whose trunk has none, and for calls without
// a trunk.
extern const char* const builtin_regular_rules_trunk;
extern const char* const builtin_regular_rules;
extern const char* const builtin_emergency_rules;
