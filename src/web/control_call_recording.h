#pragma once
// Recording control of the call an account is talking in, asked for with a
// plain HTTP request ("rec" with Basic credentials): "on" and "off" start
// and stop an ad-hoc recording, "abort" ends the recordings of the call and
// deletes their files, "mute" and "unmute" pause and resume them. Other
// commands (compared exactly) do nothing.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

void control_call_recording(int account, const str& command);
