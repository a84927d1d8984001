#pragma once
// Account events handed to the scripts: a soft-phone setting of an
// extension changed ("counterpath", "zoiper"). Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// system.emit(name, {user, domain, data}): the account's and the domain's
// names and the value; a throw is reported, nothing is returned.
void js_emit_event(int account, int domain, const str& name, const str& value);
