#pragma once
// The SRTP keys of a call port: keying of its send and receive contexts,
// and the keys a DTLS-SRTP handshake (RFC 5764) exports.
//
// Key material never reaches a log; srtp_key_fingerprint names it. SIP
// timer thread (commands and dialogs), srv_run_mutex held.
#include "core/str.h"

struct call_port;

// Keying the contexts from the key texts is apply_srtp_tx_key and
// apply_srtp_rx_key (sip/port_dialog.h).

// The 60 bytes exported by a DTLS-SRTP handshake (client key, server key,
// client salt, server salt) become the port's send and receive keys for
// the role ("client", anything else is the server); profile is the
// negotiated protection profile as 2 big-endian bytes: 1
// SRTP_AES128_CM_HMAC_SHA1_80 or 2 SRTP_AES128_CM_HMAC_SHA1_32. mki is
// "value:length" for the peer's packets, or empty. Returns false, logged
// and with the port unchanged, for material that is not 60 bytes, another
// profile, or an MKI whose length is not 1 to 4 bytes.
bool set_srtp_keys(call_port& port, const str& material, const str& profile, const str& mki, const str& role);
