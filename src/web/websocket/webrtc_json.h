#pragma once
// The SIP-to-JSON half of the browser gateway: the SDP of the server half
// rewritten into the form a browser's WebRTC stack takes (DTLS-SRTP
// transport, the PBX's ICE credentials and fingerprint, a fixed set of
// audio codecs). The JSON messages themselves are written by
// webrtc_client_request and webrtc_client_response (web/sip_gateway.h).
#include "core/str.h"

struct webrtc_sdp_rewrite {
    str sdp;           // the rewritten description; empty for an empty body
    str address;       // of the last "c" line
    str media_port;    // of the last "m" line
    bool bundle = false;
};

// Rewrites the body as an offer (a request's) or an answer (a response's)
// with the ICE credentials and the SHA-256 fingerprint given. An answer to
// a browser whose offer named its audio section (offer_mid) bundles that
// section by its name (RFC 8843): a browser refuses an answer whose group
// names a section it does not have.
webrtc_sdp_rewrite rewrite_webrtc_sdp(const str& body, bool offer, const str& ufrag, const str& pwd,
                                      const str& fingerprint, const str& offer_mid = str());
// The value of the SDP's first "a=mid:" line; empty without one.
str sdp_first_mid(const str& sdp);
