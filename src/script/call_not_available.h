#pragma once
// The script call event "call-error-notavailable": a call for an account
// that no phone, push token or Teams link can reach. The handlers get the
// object of a call event (script/call_script_events.h) for the call row,
// with leg 0. Control half, ctrl_run_mutex held.
void script_call_not_available_event(int call_row, int account);
