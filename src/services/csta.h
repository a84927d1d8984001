#pragma once
// The CSTA server's in-memory application sessions.

// Declares the columns of the CSTA session table.
void csta_init_session_table();

#include "core/str.h"

// Ends the CSTA application session of that id (the connection that held it
// is gone). Placeholder (SEAMS.md): there is no session to end; the ids
// are counted.
void remove_csta_session(const str& session_id);
extern int csta_sessions_removed;
