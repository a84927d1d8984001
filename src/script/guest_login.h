#pragma once
// The script event "guest-login": a guest's login request, passed with the
// id of the connection that waits for the answer, so that a script can
// answer on it (or not at all).
//
// Placeholder until the script host exists (SEAMS.md): no script runs the
// event and nothing is answered; the calls are counted.
#include <cstdint>

#include "core/str.h"

void js_emit_guest_login(int64_t connection_id, const str& data);

extern int guest_logins_emitted;
