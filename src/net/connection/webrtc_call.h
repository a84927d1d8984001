#pragma once
// The record of one browser-phone call, kept by SIP Call-ID in the
// webrtc_calls map of its WebSocket connection: what the gateway needs to
// write the browser's SIP (the parties with their tags, the CSeq, the Via
// branch of its 180) and to secure its media (the ICE credentials the PBX
// offered, the DTLS context of the media keys). The record is the
// connection's data; clear and ensure_local_tag belong to the browser
// phone, which writes the SIP (web/websocket/webrtc_call.cpp).
//
// Main thread or job thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "tls/tls_connection.h"

struct webrtc_call {
    str call_id;
    str sdp;        // the browser's last session description
    str ice_ufrag;  // of the PBX side, offered to the browser
    str ice_pwd;
    str remote;     // name-addr of the far party
    str local;      // name-addr of the browser's party, with its tag
    str branch;     // of the browser's 180, reused by its 200
    str state = str("idle");  // "idle", "seized", "ringback", "connected"
    bool proxy_mode = false;
    uint32_t cseq = 0;
    tls_connection dtls;

    // Empty texts, "idle", no proxy mode, CSeq 0 and a fresh DTLS context.
    void clear();
    // Gives local a tag of 6 random characters when it has none.
    void ensure_local_tag();
};
