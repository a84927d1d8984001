#pragma once
// A small SNMP agent (version 1, and version 2c with the same community
// and objects): GetRequest and GetNextRequest, and in version 2c
// GetBulkRequest, for the MIB-2 system group
// (1.3.6.1.2.1.1) and the private counters under 1.3.6.1.4.1.32473.1,
// answered to trusted sources ("snmp_trusted_ip") that name the read
// community ("ip_snmp_community"). Nothing can be set and no state is kept
// between datagrams. The request handler itself, snmp_handle_packet, is
// declared in app/maintenance.h.
//
// Requests are read with full BER lengths (X.690 definite form, short or
// long); reads past the datagram give zero bytes, so a truncated request
// cannot read past it.
#include <cstdint>

#include "core/str.h"

// The value types of the answers (RFC 2578 application tags).
constexpr unsigned char snmp_tag_integer = 0x02, snmp_tag_octets = 0x04, snmp_tag_oid = 0x06,
                        snmp_tag_counter32 = 0x41, snmp_tag_gauge32 = 0x42, snmp_tag_timeticks = 0x43;

// BER: one tag byte, the definite length (short form below 128, else 0x81,
// 0x82 or 0x83 and the length's bytes), the content.
str ber_encode_tlv(unsigned char tag, const str& content);
// The minimal two's-complement content of an INTEGER.
str ber_encode_integer(int32_t value);
// The minimal content of an unsigned 32-bit value (Counter32, Gauge32,
// TimeTicks): a leading zero byte when the high bit is set.
str ber_encode_unsigned(uint32_t value);
// Takes one base-128 sub-identifier off the front of the text; 0 for an
// empty text.
uint32_t ber_decode_subidentifier(str& text);

// SEQUENCE { name, value }, the name an encoded OBJECT IDENTIFIER (tag,
// length, content) and the value of the tag given.
void snmp_append_varbind(str& list, const str& name, unsigned char tag, const str& content);
// SEQUENCE { name, INTEGER value } / { name, OCTET STRING text }.
void snmp_append_integer_varbind(str& list, const str& name, int32_t value);
void snmp_append_string_varbind(str& list, const str& name, const str& text);

// Appends the varbind of the object; false when the object is unknown.
// True with nothing appended for the private ids 0 and above 21.
bool snmp_get_value(const str& name, str& list);
// The object that follows the name in a walk (the system group's
// instances, then the private counters without 14, 15 and 20): the first
// one whose identifier is greater; "" when none follows or the name is no
// OBJECT IDENTIFIER.
str snmp_next_oid(const str& name);
