#pragma once
// Message framing for byte streams, and small text helpers of the network
// code.
//
// A stream receiver appends what arrives to its buffer and asks for the
// first complete message; as long as one comes back it removes the skipped
// leading bytes (NUL, tab, LF, CR, blank: skip_blank_prefix) and the message
// from the front of the buffer and handles the message. The buffer is never
// changed here; a message shares the buffer's block.
//
// Lengths from the stream are read as 64-bit numbers. A message whose
// Content-Length (or "l") is negative, or longer than the cap of its kind,
// is refused: the stream cannot be framed past it, and the receiver drops
// the connection instead of waiting for bytes that never make sense.
#include <cstdint>

#include "core/str.h"
#include "net/hostport.h"

// The longest body accepted: SIP bodies are small; HTTP bodies (uploads of
// backups and audio) may be large but must fit one str.
constexpr int64_t max_sip_body_length = 16 * 1024 * 1024;
constexpr int64_t max_http_body_length = 1024 * 1024 * 1024;

enum class frame_status { complete, incomplete, refused };

// The first complete SIP message of the buffer: the header block up to and
// including its blank line plus Content-Length (or "l") bytes of body; no
// length header means no body.
frame_status frame_sip_message(const str& buffer, str& message);
// As frame_sip_message; the empty text while incomplete or refused.
str cut_sip_message(const str& buffer);
// The first complete HTTP message. expect gets the value of the "Expect"
// header as soon as the header block is complete (body or not); it is left
// alone while the header block is incomplete.
frame_status frame_http_message(const str& buffer, str& message, str& expect);
str cut_http_message(const str& buffer, str& expect);

// The value of a length header as a 64-bit number: blanks and tabs, an
// optional sign, decimal digits up to the first other byte; 0 without
// digits. Beyond 19 digits the value saturates at INT64_MAX.
int64_t parse_length_value(const str& text);

// Whether one of the text's lines (without its line break) equals line.
bool has_line(const str& text, const str& line);
// True when the blank-separated list is empty or holds the word exactly.
bool in_blank_list(const str& word, const str& list);
// The content of the first element "<name ...>content</name>", cut from the
// lower-cased text (so lower-cased); name given in lower case. Empty when
// either tag is missing.
str tag_content(const str& text, const str& name);
// A token character of RFC 3261 (section 25.1): letters, digits and
// - . ! % * _ + ` ' ~
bool is_sip_token_char(const unsigned char* c);
// One trailing "/" or "\" removed.
str strip_trailing_slash(const str& path);
// The UTF-8 bytes of a code point of the basic multilingual plane.
str utf8_encode_bmp(uint16_t code_point);
