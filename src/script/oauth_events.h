#pragma once
// OAuth codes that a user's settings hand to the scripts, which do the
// token exchange with the outside service themselves. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// system.emit(event, {user, domain, authdata}): the account's and the
// domain's names and the code; a throw logs "JavaScript threw error for
// OAuth code".
void js_emit_oauth_code(const char* event, int account, int domain, const str& code);
