#pragma once
// A small SNMP version 1 agent: GetRequest and GetNextRequest for the MIB-2
// system group (1.3.6.1.2.1.1) and the private counters under
// 1.3.6.1.4.1.32473.1, answered to trusted sources ("snmp_trusted_ip") that
// name the read community ("ip_snmp_community"). Nothing can be set and no
// state is kept between datagrams. The request handler itself,
// snmp_handle_packet, is declared in system/maintenance.h.
#include <cstdint>

#include "core/str.h"

// BER: one tag byte, the definite length (short form below 128, else 0x81,
// 0x82 or 0x83 and the length's bytes), the content.
str ber_encode_tlv(unsigned char tag, const str& content);
// The minimal two's-complement content of an INTEGER.
str ber_encode_integer(int32_t value);
// Takes one base-128 sub-identifier off the front of the text; 0 for an
// empty text.
uint32_t ber_decode_subidentifier(str& text);

// SEQUENCE { name, INTEGER value } / { name, OCTET STRING text }, the name
// an encoded OBJECT IDENTIFIER (tag, length, content).
void snmp_append_integer_varbind(str& list, const str& name, int32_t value);
void snmp_append_string_varbind(str& list, const str& name, const str& text);

// Appends the varbind of the object; false when the object is unknown.
bool snmp_get_value(const str& name, str& list);
// The object that follows the name in a walk of the private counters; ""
// when none follows.
str snmp_next_oid(const str& name);
