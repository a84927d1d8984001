#pragma once
// The CSTA server's in-memory application sessions.

// Declares the columns of the CSTA session table.
void csta_init_session_table();

#include <vector>

#include "core/str.h"

// Ends the CSTA application session of that id (the connection that held it
// is gone). Placeholder (SEAMS.md): there is no session to end; the ids
// are counted.
void remove_csta_session(const str& session_id);
extern int csta_sessions_removed;

// Tells the CSTA monitors of the IVR node account that the caller of the
// call pressed key. Placeholder (SEAMS.md): no monitor is told; the events
// are kept as "<account> <call> <key>" for tests.
void csta_dtmf_detected_event(int account, int call, const str& key);
extern std::vector<str> csta_dtmf_events;
