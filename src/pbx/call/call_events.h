#pragma once
// The call events of the server half that end a leg or a playback: their
// handlers (the records the bridge fills are server/call_event_records.h's). Each handler finds the leg
// by its call port, brings the rows up to date and lets the call's class
// react (call_objects.h).
//
// Job thread, ctrl_run_mutex held, one event at a time in posting order.
#include "core/str.h"
#include "server/call_event_records.h"

// Finds the leg by "id", else by "cid" ("Hangup: Call %s not found" when
// none), drops the listeners, lets the class react unless the leg was
// already terminated, and removes the leg (which finishes the call after
// its last leg).
void handle_hangup(const hangup_event& event);
// Finds the leg by "id" ("EOF: Call %s not found" when none) and tells the
// class; the CSTA server hears that a message play may have ended.
void handle_eof(const eof_event& event);
