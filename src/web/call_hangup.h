#pragma once
// Ending a call from the web interface, the REST API or the WebSocket
// channel (web/ui/call_hangup.cpp): an ACD or mailbox call object gets its
// hang-up event, which ends the call its own way; other calls are hung up
// with 486 "Busy Here". Control half, ctrl_run_mutex held.
void hangup_call_object(int call);
