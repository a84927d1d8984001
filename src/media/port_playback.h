#pragma once
// Recordings of a call port; the play, music and state-copy operations are
// members of call_port. SIP timer thread, srv_run_mutex held.
#include "core/str.h"

struct call_port;

// Starts (or restarts) the recording of that name into file with the format
// code (49 GSM, 1 linear, 2 linear stereo, 7 mu-law), the gain (the longest
// length in seconds, 0 none) and the flag (continue a file that exists). An
// empty file name stops the recording, which finishes its file.
void add_record_file(call_port& port, const str& name, const str& file, int format, int gain, bool flag);
