#pragma once
// The DTLS handshake of a browser call's media keys (RFC 5763, RFC 5764).
// The server half receives the browser's datagrams on the call port and
// reports them (event 25); the handshake runs here, in the dtls context of
// the call's record on the browser's WebSocket connection; its records go
// back to the server half for the port, and once it is complete the SRTP
// keys follow, but only when the browser's certificate is the one its SDP
// announced in "a=fingerprint".
//
// Job thread (events, the retransmission timer), ctrl_run_mutex held.
#include "core/str.h"

// Event 25: [19 Call-ID][74 "dtlsstart", "dtlsinput" or "dtlsclean"][73 datagram].
void handle_webrtc_dtls(const str& value);
// Sends the current flight of the call's context in datagrams of at most
// 1400 bytes, then posts the keys or arms the retransmission.
void webrtc_dtls_flush(const str& call_id);
// The value of the SDP's first "a=fingerprint:" line; empty without one.
str sdp_fingerprint(const str& sdp);
