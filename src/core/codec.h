#pragma once
// Codecs between raw bytes and their printable forms. Pure functions of their
// arguments: they return new values, never fail and take no lock of their own.
#include <cstdint>

#include "core/str.h"

// Two hexadecimal digits per byte, high nibble first, from
// "0123456789ABCDEF" when upper is set, else "0123456789abcdef"; "" for
// empty input.
str hex_encode(const str& bytes, bool upper);

// The value of one hexadecimal digit of either case; -1 for any other byte.
int hex_digit_value(unsigned char c);

// Hexadecimal, base64 and big-endian integers. Every function is pure,
// never fails loudly and takes no lock of its own: malformed input gives
// the documented empty or zero result.

// The bytes of a hexadecimal text, read two digits at a time; a single
// last digit is ignored. "" as soon as a pair holds a non-hexadecimal
// character.
str hex_decode(const str& text);

// Upper-case hexadecimal of a value, leading zeros dropped (at least one
// digit). A width above 0 pads with zeros or keeps only the lowest digits.
str uint_to_hex(uint32_t value, int width);

// RFC 4648 base64 with "=" padding; "\r\n" before a group whenever
// groups_per_line groups stand on the current line (so 18 gives lines of
// 72 characters, and a count above the input size gives one line).
str base64_encode(const str& bytes, int groups_per_line);
// The length of base64_encode's text of n bytes, and that text of the n
// bytes at in written at at (as many bytes), for a caller that puts it into
// a larger block of its own; the end of what was written.
int64_t base64_encoded_length(int n, int groups_per_line);
unsigned char* base64_encode_to(unsigned char* at, const unsigned char* in, int n, int groups_per_line);

// Decoders never fail: bytes outside the alphabet (blanks, line breaks)
// are skipped and incomplete trailing bits dropped. base64_decode stops at
// the first "="; base64url_decode (alphabet "-" and "_") skips it.
str base64_decode(const str& text);
str base64url_decode(const str& text);

// How url_decode_form reads a text. The default is the form decoding that
// phones' watch lists and provisioning values use: "+" blank, "&" LF, "="
// ":", "%" with two hexadecimal digits that byte; any other byte, and a "%"
// without two digits after it, as it stands.
struct url_decoding {
    bool plus_is_blank = true;
    bool form_lines = true;   // "&" LF and "=" ":": a form as lines of name ":" value
    // A "%" that two bytes follow, not both hexadecimal digits: kept as it
    // stands, or decoded with a non-digit counting as 32 (browsers' sloppy
    // escapes, as the page forms have always read them) or as 0 (SIP
    // URIs). A "%" near the end, without two bytes after it, always stands.
    enum invalid_escape { as_it_stands, non_digit_is_32, non_digit_is_0 };
    invalid_escape invalid = as_it_stands;
};
// Only "%" with two hexadecimal digits decoded (URL paths, query items).
inline constexpr url_decoding url_escapes_only{.plus_is_blank = false, .form_lines = false};

// Never fails; a text with nothing to decode comes back as it is (shared).
str url_decode_form(const str& text, const url_decoding& how = {});

// Big-endian value of the bytes in 32 bits (of a longer input the last
// four bytes survive); 0 for empty input.
uint32_t bytes_to_uint(const str& bytes);

// The low n bytes (1 to 4) of a value, most significant first.
str str_from_uint_be(uint32_t value, int n);
str uint_to_bytes(uint32_t value, int n);

// digits / 2 bytes of a 64-bit value, most significant first.
str str_from_u64_be(uint64_t value, int digits);

// Eight lower-case hexadecimal digits of the current time in seconds.
str time_hex();

// Four "."-separated fields made only of decimal digits.
bool is_dotted_digits(const str& text);
str ipv4_text_from_numbers(int a, int b, int c, int d);

// A received SIP or HTTP message split at its blank line: the header block
// (from the first non-blank byte, the blank line included) and the body.
// Both are "" when the message has no blank line.
str get_message_body(const str& message);
str get_message_headers(const str& message);

// Removes the first two bytes of bytes and gives four lower-case hex digits
// of ((big-endian value AND mask) OR bits). With fewer than two bytes left
// the missing bytes read as nothing (the value of what is there).
str take_hex_group(str& bytes, uint32_t mask, uint32_t bits);
