#pragma once
// The BER elements of LDAP messages (X.690), as the directory server reads
// and writes them: one tag byte (multi-byte tags are not supported), the
// short or the definite long length form with at most four length bytes,
// then the value. Values are handed out as str copies that share the
// buffer's bytes.
#include <cstdint>

#include "core/str.h"

enum class ber_status { complete, incomplete, invalid };

// Takes one element from the front of the buffer. complete: tag and value
// are set and the element is removed. incomplete: not all of its bytes are
// buffered yet; the buffer is unchanged. invalid: the indefinite length
// form, more than four length bytes or a length above max_length; the
// buffer is unchanged and nothing after the element can be framed.
ber_status ber_take(str& buffer, unsigned char& tag, str& value, int64_t max_length);
// ber_take without a limit beyond what the buffer holds: false (the buffer
// unchanged) for an incomplete or invalid element.
bool ber_read_tlv(str& buffer, unsigned char& tag, str& value);
// The element encoded: the shortest of the forms 1, 0x81 n, 0x82 nn and
// 0x84 nnnn for the length.
str ber_tlv(unsigned char tag, const str& value);
