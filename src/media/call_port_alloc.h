#pragma once
// Taking a free call port for a new dialog.
//
// Placeholder until the media engine's port set-up exists (SEAMS.md): the
// first free port is marked in use under the Call-ID; nothing else is set.
#include "core/str.h"

// The port index 0..1023, or -1 when every port is in use.
int allocate_call_port(const str& call_id, const str& local_tag);

// The port of a dialog: the first port listed under the Call-ID whose local
// tag equals local_tag or whose remote tag equals remote_tag (empty tags
// match nothing); else, unless strict, the only port of the Call-ID. A
// matching port's empty tags are filled from the message. -1 when none.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag, bool strict);
