#pragma once
// The client side of NTLM authentication (MS-NLMP): NEGOTIATE, reading the
// server's CHALLENGE, the LM, NTLM and NTLMv2 responses, AUTHENTICATE,
// message signatures and the names of the negotiate flags. DES lives here
// too: nothing else in the system uses it.
//
// Integers on the wire are little-endian; a security buffer is length,
// maximum length (the same) and offset from the message start.
#include <cstdint>

#include "core/str.h"

struct ntlm_context {
    bool parsed = false;
    int64_t time = 0;  // seconds since 1970; NTLMv2 time stamp without one from the server
    bool use_v2 = false;
    uint32_t flags = 0;
    str server_challenge;      // 8 bytes
    str client_challenge;      // 8 characters, made for NTLMv2
    int payload_offset = 0;
    str session_base_key;      // 16 bytes
    str exported_session_key;  // 16 characters, with key exchange
    str user_domain;
    str target_info;
    str nb_computer, nb_domain, dns_computer, dns_domain, timestamp;

    // Reads the base64 CHALLENGE; parsed stays false for anything that is
    // not a well-formed type 2 message.
    void parse_challenge(const str& base64, bool v2, int64_t seconds);
    bool has_ess128() const;
};

// The 32-byte NEGOTIATE message (raw bytes).
str ntlm_negotiate_message();
// The AUTHENTICATE message as base64; user may be "domain\user".
str ntlm_authenticate_message(ntlm_context& context, const str& user, const str& password);
// Lower-case hexadecimal signatures, sequence number 100.
str ntlm_sign(const str& message, const str& key);
str ntlm_sign_ess(const str& message, const str& signing_key, const str& sealing_seed);
// " NAME NAME" of the set bits in table order, trimmed.
str ntlm_flag_names(uint32_t flags);

// The response computations, open for the published vectors.
str ntlm_lm_hash(const str& password);
str ntlm_nt_hash(const str& password);
str ntlm_des_response(const str& hash16, const str& server_challenge);
// NTLMv2: the proof followed by the blob; session_base_key is set.
// timestamp8: 100-nanosecond units since 1601, little-endian.
str ntlm_v2_response(ntlm_context& context, const str& nt_hash, const str& user, const str& client_challenge,
                     const str& timestamp8);

struct des_context {
    uint32_t encrypt_keys[32];
    uint32_t decrypt_keys[32];
};
// The 56 key bits come from 7 bytes; every key byte takes 7 of them.
void des_set_key(des_context& context, const uint8_t key[7]);
str des_encrypt_block(const des_context& context, const str& block8);
str des_decrypt_block(const des_context& context, const str& block8);
