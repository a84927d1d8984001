#pragma once
// What a call port sends, one 10 ms frame at a time: the frames relayed
// into its slots (as they came when one source in the send codec is all
// there is, else decoded and mixed), with the port's own outgoing mix fed to
// its listeners and recorders. RTP thread, srv_run_mutex held.
#include "core/str.h"

struct call_port;

// One encoded 10 ms frame in the wanted codec. A frame made for an empty
// slot on the direct path counts in the port's empty_frames.
str get_10ms(call_port& port, int wanted_codec);
