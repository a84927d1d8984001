#pragma once
// The DER reader and writer of the certificate code, and the PEM reader.
//
// The reader is deliberately lenient in the ways certificates in the field
// need: a run of 0x00 bytes before an element is skipped (so the content of
// a BIT STRING, which starts with its unused-bits byte, reads as the element
// it wraps); the text and time tags 12, 19, 23 and 24 stand for each other;
// a length that runs past the input gives the bytes that are there. It is
// strict where memory is concerned: every length is taken in 64-bit
// arithmetic and clipped to the input, so no read goes past a buffer, and
// malformed input gives empty values, never an error.
#include <cstdint>
#include <vector>

#include "core/str.h"

// DER tags used by the certificate code.
enum der_tag : int {
    der_boolean = 0x01,
    der_integer = 0x02,
    der_bit_string = 0x03,
    der_octet_string = 0x04,
    der_null = 0x05,
    der_oid = 0x06,
    der_utf8_string = 0x0C,
    der_printable_string = 0x13,
    der_t61_string = 0x14,
    der_ia5_string = 0x16,
    der_utc_time = 0x17,
    der_generalized_time = 0x18,
    der_sequence = 0x30,
    der_set = 0x31,
    der_context_0 = 0xA0,    // [0] constructed: version, attributes
    der_context_3 = 0xA3,    // [3] constructed: extensions
    der_dns_name = 0x82,     // [2] primitive: dNSName of GeneralName
    der_ip_address = 0x87,   // [7] primitive: iPAddress of GeneralName
};

// Takes the next element off the front of input and returns its content.
// Leading 0x00 bytes are skipped first. When fewer than 2 bytes remain or
// the tag differs (12, 19, 23 and 24 match each other), the result is empty
// and input is unchanged. Otherwise input keeps what follows the element
// (empty when the element ran past the end).
str der_read(int tag, str& input);
// The same without a tag test; tag receives the element's tag (0 when
// fewer than 2 bytes remain).
str der_read_any(str& input, int& tag);
// As der_read, also giving the whole element (header and content, clipped
// to the input) in element.
str der_read_element(int tag, str& input, str& element);

// One element: the tag, the definite length in the fewest bytes, the
// content.
str der_encode(int tag, const str& content);

// The bytes with leading 0x00 bytes removed.
str der_strip_zeros(const str& bytes);

// The base64-decoded blocks between lines "-----<begin_label>-----" and
// "-----<end_label>-----" (labels compared upper-case, dashes trimmed), in
// order. The collected text restarts at each begin line, so an end line
// without a begin line gives an empty block and a second end line gives
// the same block again.
std::vector<str> pem_decode_blocks(const str& text, const str& begin_label, const str& end_label);
