#pragma once
// Ending a call from the web interface, the REST API or the WebSocket
// channel (web/ui/call_hangup.cpp). Control half, ctrl_run_mutex held.

// An ACD or mailbox call object gets its hang-up event (the ACD ends the
// call its own way, a mailbox keeps the message being recorded); other
// calls are left to the caller, which hangs them up with its own code.
void call_object_hangup_event(int call);
// The event above, then every call but an ACD's is hung up with 486 "Busy
// Here".
void hangup_call_object(int call);
