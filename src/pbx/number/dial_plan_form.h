#pragma once
// The domain administration's side of dial plans: adding one from the web
// form, the bytes a dial-plan or trunk name may hold, and the text of a
// plan's entries that a page embeds in a script string. How a plan routes
// calls is the dial plan's own business. Control half, ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// Letters, digits, blank, "&", "+", "-", ".", "/" and "_".
bool is_dial_plan_name_char(unsigned char byte);

// The "adddialplan" form action. Reads "domain" of the session; leaves
// "dom_name" (the name is empty or holds another byte) or "dom_exists" (the
// domain has a plan of that name) set to "true" with "name" holding the
// trimmed name, or creates the plan and removes "name". Never logs.
void add_dial_plan(web_session& session, const str& name);

// One line per entry of the plan (row of "dial_plan" as text), ordered by
// preference as a number, entries of equal preference in row order:
// preference;trunk;cmc;pattern;replacement;sf;dis. A trunk given by its row
// appears by name (empty when that row is gone). The whole text passes
// through escape_js_text. An unknown plan gives "".
str export_dial_plan_csv(const str& plan);
