// Placeholder until dial-plan patterns are built.
#include "pbx/extcall/dial_patterns.h"

void dial_pattern_match(int, const str&, const str&, bool& simple, str&) { simple = false; }
str dial_replacement_apply(const str&, const str&, const dial_variables&) { return str(); }
str dial_replacement_to_rule(const str& replacement) { return replacement; }
str dial_replacement_to_uri(const str&, const str&, const str&, const dial_variables&) { return str(); }
