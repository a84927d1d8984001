#pragma once
// The RTP thread's smoothed load, as the server half's measurement
// (performance_statistics, server/srv_threads.h) keeps it: set by the RTP
// thread, read by any thread (the SIP stack refuses incoming calls above
// the limit), one atomic integer without a lock.

// The load in whole percent.
int rtp_thread_load();
// The raw figure in hundredths of a percent, and its new value.
int rtp_load_hundredths();
void set_rtp_load_hundredths(int hundredths);
