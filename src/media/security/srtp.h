#pragma once
// SRTP and SRTCP (RFC 3711) with AES-CM-128 and HMAC-SHA1, keyed by SDES
// (RFC 4568) or DTLS-SRTP (RFC 5764).
//
// A call port holds two srtp_context values: the send context (its own key
// and SSRC) and the receive context (the peer's key). Each has an
// srtp_cipher for RTP and one for RTCP; the AES block cipher is the
// system's (crypto/aes.h). The receive side keeps an RFC 3711 section 3.3.2
// replay window of 64 packets for the main stream, the video stream and
// SRTCP. A context belongs to one call port and is used under
// srv_run_mutex; it has no lock of its own. Key material never reaches a
// log: srtp_key_fingerprint names it.
#include <cstdint>

#include "core/str.h"
#include "crypto/aes.h"
#include "crypto/hash.h"

// One packet kind of one context: AES-CM keystream and the session keys.
struct srtp_cipher {
    uint8_t counter_block[16] = {};  // bytes 14 and 15: the block counter
    uint8_t keystream[16] = {};
    int32_t keystream_left = 0;
    aes_cipher aes;                  // the round keys of `key`
    str salt;
    str key;
    str session_key;   // 16 bytes
    str auth_key;      // 20 bytes
    str session_salt;  // 16 bytes; the first 14 enter counter blocks
    // HMAC-SHA1 keyed with auth_key, after the inner and outer pads.
    sha1_context hmac_inner;
    sha1_context hmac_outer;

    // Keeps key and salt (missing bytes read as 0, extra bytes unused),
    // loads the first 16 bytes of salt into the counter block with a zero
    // block counter and expands the key.
    void set_key(const str& new_key, const str& new_salt);
    // Input XOR keystream, from a fresh block at the current counter; the
    // rest of a partly used block is dropped.
    str crypt(const str& input);
    void crypt_bytes(const uint8_t* in, uint8_t* out, size_t n);
    // RFC 3711 section 4.3 with key derivation rate 0 (labels 0, 2, 1 for
    // RTP, 3, 5, 4 for RTCP), then set_key with the session key and salt.
    // set_key with the master key and salt must come just before.
    void derive_rtp_keys(const str& master_salt);
    void derive_rtcp_keys(const str& master_salt);
    // HMAC-SHA1 over data followed by extra (4 bytes or none).
    void tag(const uint8_t* data, size_t n, const uint8_t* extra, size_t extra_n, uint8_t out[20]) const;
    void clear();

private:
    void next_block();
    void derive(const str& master_salt, uint8_t key_label, uint8_t salt_label, uint8_t auth_label);
};

// RFC 3711 section 3.3.2: the highest index accepted and a bitmap of the 64
// indexes below it.
struct srtp_replay_window {
    bool started = false;
    uint64_t top = 0;
    uint64_t seen = 0;  // bit k: top - k was accepted

    bool is_replay(uint64_t index) const;
    void accept(uint64_t index);
    void clear() { *this = srtp_replay_window(); }
};

// The crypto suites and their SRTP tag lengths; -1 for another name.
int srtp_suite_tag_length(const str& suite);
// The unauthenticated suite AES_CM_128_HMAC_SHA1_0 is refused unless this
// is set (by the operator's setting; off by default).
extern bool srtp_allow_unauthenticated;

enum srtp_result { srtp_ok = 0, srtp_bad_tag, srtp_replayed, srtp_too_short };

struct srtp_context {
    str ssrc;  // 4 bytes: own SSRC (send) or zeros (receive)
    bool enabled = false;
    int32_t tag_length = 0;  // SRTP tag: 10, 4 or 0; SRTCP uses max(this, 10)
    int32_t mki_length = 0;  // receive only: MKI bytes in the peer's packets
    uint32_t mki = 0;
    int32_t roc = 0;         // roll-over counter of the main stream
    uint32_t roc2 = 0;       // roll-over counter of the video stream
    srtp_cipher rtp;
    srtp_cipher rtcp;
    srtp_replay_window replay_rtp;
    srtp_replay_window replay_video;
    srtp_replay_window replay_rtcp;
    int32_t last_sequence = -1;  // for the roll-over estimate without a tag
    int32_t last_sequence_video = -1;
    int32_t dropped = 0;         // packets dropped for a wrong tag

    void set_key(const str& master_key, const str& master_salt, const str& own_ssrc);
    void clear();

    // The RTP counter block: session salt, SSRC at 4..7, the chosen
    // roll-over counter at 8..11 and the sequence number at 12..13 XORed in.
    void set_rtp_index(bool video, uint16_t sequence);
    str encrypt_rtp(const str& payload, uint32_t index);
    str decrypt_rtp(const str& payload, const str& packet_ssrc);
    str rtp_tag(bool video, const str& packet);
    // delta 0, 1, -1, 2, 3 tries roc + delta, 255 tries zero; a match sets
    // that roll-over counter.
    bool check_rtp_tag(bool video, const str& tag, const str& authenticated, int delta);
    str encrypt_rtcp(const str& portion, uint32_t index);
    str decrypt_rtcp(const str& portion, uint32_t index, const str& packet_ssrc);
    void sign_rtcp(str& packet);
    bool check_rtcp_tag(const str& packet);

private:
    void set_rtcp_index(uint32_t index, const uint8_t* packet_ssrc);
};

// The packet steps of the send and receive paths.
//
// protect_rtp: packet is a plain RTP packet whose sequence number equals the
// low 16 bits of index; returns header, encrypted payload and tag.
str protect_rtp(srtp_context& context, const str& packet, uint32_t index);
// Checks the tag (finding the roll-over counter), the replay window, then
// decrypts in place. On a failure the packet and the state are unchanged.
srtp_result unprotect_rtp(srtp_context& context, str& packet, bool video);
// Encrypts after the first 8 bytes, appends E flag and index, then the tag.
str protect_rtcp(srtp_context& context, const str& packet, uint32_t index);
srtp_result unprotect_rtcp(srtp_context& context, str& packet);
// Counts a packet dropped for a wrong tag and logs the count at 10, 100 and
// 1000 ("Port %d: Dropped %d SRTP packets with wrong MAC").
void note_srtp_drop(int port, srtp_context& context);

// The first 8 hexadecimal digits of the SHA-256 of key material: what a log
// line shows instead of a key.
str srtp_key_fingerprint(const str& material);
