#pragma once
// The SRTP keys of a call port: keying of its send and receive contexts,
// and the keys a DTLS-SRTP handshake (RFC 5764) exports.
//
// Key material never reaches a log; srtp_key_fingerprint names it. SIP
// timer thread (commands and dialogs), srv_run_mutex held.
#include "core/str.h"

struct call_port;

// A changed key text (receive, or send with its SSRC) keys its context
// once; a key text that is no full key switches the context off.
void apply_srtp_rx_key(call_port& port);
void apply_srtp_tx_key(call_port& port);
// The same, but the send context is keyed only at its first use (through
// apply_srtp_tx_key or key_send_context): for a port's fresh key, which
// most calls drop unused.
void announce_srtp_tx_key(call_port& port);
// The port turns into a plain RTP leg: all of its SRTP state goes.
void clear_srtp(call_port& port);

// The 60 bytes exported by a DTLS-SRTP handshake (client key, server key,
// client salt, server salt) become the port's send and receive keys for
// the role ("client", anything else is the server); profile is the
// negotiated protection profile as 2 big-endian bytes: 1
// SRTP_AES128_CM_HMAC_SHA1_80 or 2 SRTP_AES128_CM_HMAC_SHA1_32. mki is
// "value:length" for the peer's packets, or empty. Returns false, logged
// and with the port unchanged, for material that is not 60 bytes, another
// profile, or an MKI whose length is not 1 to 4 bytes.
bool set_srtp_keys(call_port& port, const str& material, const str& profile, const str& mki, const str& role);
