#pragma once
// Restarting the media path of a browser leg whose peer sent new ICE
// credentials, by port number (the SIP dispatch knows only the number).
#include <cstdint>

// Clears the port's destination and starts a new SSRC, sequence number
// and time stamp; the next STUN binding success starts DTLS again.
// Ports outside 0..1023 are ignored.
void reset_for_ice_restart(int port);
// Restarts since start (a statistic the tests read).
extern int64_t ice_restarts;
