#pragma once
// Restarting the media path of a browser leg whose peer sent new ICE
// credentials.
//
// Placeholder until the media links exist (SEAMS.md): the restarts are
// counted, nothing is reset.
#include <cstdint>

// Clears the port's destination and starts a new SSRC, sequence number
// and time stamp; the next STUN binding success starts DTLS again.
void reset_for_ice_restart(int port);
extern int64_t ice_restarts;
