#pragma once
// Ending a call from the web interface or the REST API: an ACD, hunt group
// or mailbox call object gets its hang-up event, then the call port is
// released.
//
// Placeholder until the web interface back end exists (SEAMS.md): no call
// object is told; the calls are counted. Control half, ctrl_run_mutex held.
void hangup_call_object(int call);

extern int call_objects_hung_up;
