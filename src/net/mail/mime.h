#pragma once
// MIME pieces shared by mail and SIP: one header line encoded for an SMTP
// session, and the building and splitting of multipart bodies. A body under
// construction is one str the helpers append to. Pure functions, except
// mime_new_boundary, which draws random characters.
#include <vector>

#include "core/str.h"

// True when the value holds a byte below 0x20 or above 0x7E, or "=?".
bool header_needs_encoding(const str& value);
// The header line without its final CRLF: "name:value" (no blank) when the
// value is plain and the line has at most 71 bytes; otherwise "name: " and
// the value as RFC 2047 Q-encoded UTF-8 words, folded so that no line
// passes 78 bytes. A CR or LF of the value is always encoded, so a value
// never breaks out of its header.
str encode_header_line(const str& name, const str& value);
// The same for an address header ("From", "To", "Cc", "Reply-To", "Sender",
// "Bcc", in any case) whose value is one address in the normal form
// "display<address>": a display name that needs encoding becomes encoded
// words of its own (RFC 2047 5 (3): a phrase, so the characters special in
// addresses are encoded too) followed by a blank and the address, which
// stays readable; a plain display name holding a character special in
// addresses is quoted, and a plain one stays plain however long the line.
// Any other value is encoded by encode_header_line.
str encode_address_header_line(const str& name, const str& value);

// "name: value\r\n".
void mime_add_header(str& body, const str& name, const str& value);
// "Content-Type: type", an empty line, the content and "\r\n". In line mode
// the content is written line by line, each ended by CRLF, and a line that
// begins with "." gets another "." in front (RFC 5321 4.5.2); otherwise it
// is written as it is.
void mime_add_part(str& body, const str& type, const str& content, bool line_mode);
// "--boundary\r\n" and the closing "--boundary--\r\n".
void mime_add_boundary(str& body, const str& boundary);
void mime_add_final_boundary(str& body, const str& boundary);

// "b-" followed by 26 random characters from 0-9 and a-z.
str mime_new_boundary();

// The part texts of a multipart body, split at "--" boundary: text before a
// delimiter (a preamble included) is a part when not empty; "--" after a
// delimiter ends the body and a CR LF after it is skipped; text after the
// last delimiter is no part.
std::vector<str> mime_split_parts(const str& body, const str& boundary);
