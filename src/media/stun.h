#pragma once
// stun_message: a STUN message (RFC 5389, and the classic form of RFC 3489
// without the magic cookie). Enough of it for the SIP intake's answer to
// Binding Requests: the header, the transaction id and MAPPED-ADDRESS.
// The media engine extends it with its other attributes.
#include <cstdint>

#include "core/str.h"

constexpr uint16_t stun_binding_request = 0x0001;
constexpr uint16_t stun_binding_success = 0x0101;
constexpr uint16_t stun_attribute_mapped_address = 0x0001;

class stun_message {
public:
    // Reads received bytes. With cookie false the 16 bytes after the length
    // field are the transaction id; with cookie true the first 4 of them
    // must be the magic cookie. valid is false for a message shorter than
    // its header or whose length field or attributes run past the bytes.
    stun_message(const str& bytes, bool cookie);
    // A new message of that type.
    stun_message(uint16_t type, const str& transaction_id, bool cookie);

    // One 0 byte, the family (1 IPv4, 2 IPv6), the port big-endian and the
    // address bytes, as RFC 3489 section 11.2.1 lays it out.
    void set_mapped_address(const str& address_bytes, int port);
    // The 20-byte header followed by the attributes that are set, each
    // padded to a multiple of 4 bytes.
    str encode() const;

    bool valid = false;
    bool cookie = false;
    uint16_t type = 0;
    str transaction_id;   // 16 bytes (12 with the cookie)
    str mapped_address;   // the attribute value; empty when not set
};
