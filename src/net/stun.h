#pragma once
// stun_message: the system's one STUN codec, in the classic form of RFC 3489
// (16-byte transaction id, no magic cookie) and the form of RFC 5389 (magic
// cookie 0x2112A442, 12-byte transaction id), with MESSAGE-INTEGRITY
// (HMAC-SHA1) and FINGERPRINT (CRC-32 XOR 0x5354554E) exactly as RFC 5389
// section 15.4 and 15.5 place them.
//
// Each known attribute type has a slot holding its value without header and
// padding; an empty slot is an absent attribute. Parsing never fails: a
// truncated attribute is taken as far as the bytes go. `valid` tells whether
// the header was whole and the length field matched the size; callers that
// answer a message check it, the cookie, the type and the integrity.
// A message lives on the stack for one exchange; there is no shared state.
#include <cstdint>

#include "core/str.h"

constexpr uint16_t stun_binding_request = 0x0001;
constexpr uint16_t stun_binding_success = 0x0101;

constexpr uint16_t stun_attribute_mapped_address = 0x0001;
constexpr uint16_t stun_attribute_response_address = 0x0002;
constexpr uint16_t stun_attribute_change_request = 0x0003;
constexpr uint16_t stun_attribute_source_address = 0x0004;
constexpr uint16_t stun_attribute_changed_address = 0x0005;
constexpr uint16_t stun_attribute_username = 0x0006;
constexpr uint16_t stun_attribute_password = 0x0007;
constexpr uint16_t stun_attribute_message_integrity = 0x0008;
constexpr uint16_t stun_attribute_error_code = 0x0009;
constexpr uint16_t stun_attribute_unknown_attributes = 0x000A;
constexpr uint16_t stun_attribute_reflected_from = 0x000B;
constexpr uint16_t stun_attribute_xor_mapped_address = 0x0020;
constexpr uint16_t stun_attribute_priority = 0x0024;
constexpr uint16_t stun_attribute_use_candidate = 0x0025;
constexpr uint16_t stun_attribute_fingerprint = 0x8028;
constexpr uint16_t stun_attribute_ice_controlled = 0x8029;
constexpr uint16_t stun_attribute_ice_controlling = 0x802A;

constexpr int stun_slot_count = 27;

class stun_message {
public:
    // Received bytes, kept in raw and parsed.
    stun_message(const str& bytes, bool cookie);
    // A new empty message; an empty transaction id gets a random one of 12
    // (cookie form) or 16 characters from "0-9a-z".
    stun_message(uint16_t type, const str& transaction_id, bool cookie);

    void set_integrity_key(const str& key) { integrity_key = key; }
    void set_fingerprint() { add_fingerprint = true; }
    // The slot of a known attribute type; nullptr for another type.
    str* slot(uint16_t attribute_type);
    const str* slot(uint16_t attribute_type) const;
    // The value of an attribute, "" when absent or unknown.
    str attribute(uint16_t attribute_type) const;
    // MAPPED-ADDRESS of an address (4 or 16 bytes) and port.
    void set_mapped_address(const str& address_bytes, int port);

    // The encoded message (also left in raw).
    str encode();
    // Whether the received MESSAGE-INTEGRITY is right for the key.
    bool check_integrity(const str& key) const;
    // Whether the received FINGERPRINT is right.
    bool check_fingerprint() const;

    str raw;
    str integrity_key;
    bool add_fingerprint = false;
    uint32_t type = 0;
    str transaction_id;
    bool magic_cookie = false;
    bool valid = false;
    str unknown_attributes;  // 2 bytes per unknown type below 0x8000
    // Attributes in wire form (stun_attribute) that encode writes after the
    // known slots and before MESSAGE-INTEGRITY: what a message of our own
    // carries beyond the slots, such as the PRIORITY and role of an ICE
    // check (received ones are never written back from their slots).
    str extra_attributes;

private:
    void parse();
    str slots[stun_slot_count];
};

// At least 8 bytes, and bytes 4 to 7 are the magic cookie.
bool stun_has_magic_cookie(const str& bytes);
// The first two bytes, big-endian; 0 for fewer.
uint32_t stun_message_type(const str& bytes);
// The attribute in wire form: type, length, value, zero padding.
str stun_attribute(uint16_t attribute_type, const str& value);
// 0, family (1 IPv4, 2 IPv6), port, address.
str stun_address_value(int family, const str& address, int port);
// XOR-MAPPED-ADDRESS of RFC 5389 section 15.2: the port XOR 0x2112, the
// address XOR the cookie (and for IPv6 the 12-byte transaction id).
str stun_xor_address_value(int family, const str& address, int port, const str& transaction_id);
