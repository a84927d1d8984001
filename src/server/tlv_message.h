#pragma once
// tlv_message: the form of every command and event between the two halves.
//
// A tlv_message is a str holding elements back to back, with no header,
// separator or terminator. One element is a tag byte (0..255), the value's
// length as three bytes, most significant first (0..16,777,215), and the
// value. Integers travel as decimal text, flags as "true" or "false", and a
// value may itself be a tlv_message (a group). Decoding shares the message's
// storage: values are slices, nothing is copied byte by byte.
#include <cstdint>

#include "core/str.h"

// One element. A value of 16,777,216 bytes or more cannot be carried: it is
// refused with a log line and the empty text is returned (no builder makes
// one).
str tlv_encode(int tag, const str& value);
str tlv_encode_int(int tag, int64_t value);
str tlv_encode_unsigned(int tag, uint64_t value);
str tlv_encode_flag(int tag, bool value);
str tlv_encode_cstr(int tag, const char* value);

// Takes the first element off the front of message. False when the message
// is empty (outputs untouched). A truncated element yields a value cut at the
// end of the message and leaves the message empty.
bool tlv_decode_next(str& message, int& tag, str& value);
