#pragma once
// A trunk's own number script: the DID and the ANI of an incoming call,
// computed by the function "number" of the trunk's scripts "trunks.js" and
// "trunk-<code>.js" (the trunk's "code"), which run in the trunk's own
// context. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Nothing (false) when the trunk's "code" is empty or names no script;
// otherwise number({settings, uri, to, from, pai, ppi, rpi}) with the
// trunk's columns that are neither encrypted nor "domain" and the user
// parts of the request URI, To, From, P-Asserted-Identity,
// P-Preferred-Identity and Remote-Party-ID (in that order). True when it
// returned an object; its "did" and "ani" (empty when missing) are then in
// did and ani. A throw is reported under "number".
bool js_trunk_number(int trunk, const std::vector<str>& user_parts, str& did, str& ani);

// The trunk's columns a trunk script sees as "settings".
struct script_value;
script_value trunk_script_settings(int trunk);
// The extra file of a trunk's scripts ("trunk-<code>.js"); "" when the
// trunk has no "code".
str trunk_script_file(int trunk);
