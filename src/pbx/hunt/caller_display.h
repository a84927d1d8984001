#pragma once
// How a group (a hunt group, an agent queue) or the call handler shows the
// caller to the member it rings: the From of the member's INVITE, chosen by
// the group's display mode and label. Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"
#include "net/sip/name_addr.h"

// The From for member of the call. Modes: "display", "name", "number",
// "cmc1", "cmc2", "original", "anonymous", "id" or empty; any other text is
// a template of "$" variables. Every mode other than "original", "id" and
// empty empties the call's "clip" (the group chose the identity shown); a
// caller that needs it afterwards saves and restores it. Never fails:
// missing rows read as empty.
// from, when given, is the call's "from" as its caller read it already.
name_addr format_caller_display(int domain, int call, int member, const str& label, const str& mode,
                                const name_addr* from = nullptr);

// The template with "$x" replaced by the variable x, "$$" by "$"; an unknown
// variable and a lone "$" at the end give nothing.
str expand_display_template(const str& text, const std::map<char, str>& variables);
