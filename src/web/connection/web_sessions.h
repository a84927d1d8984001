#pragma once
// The web login sessions by id.
//
// Placeholder until web sessions exist (SEAMS.md): no session is known.
#include "core/str.h"
#include "web/web_session.h"

// The session of that id; null when there is none.
web_session* find_web_session(const str& session_id);
