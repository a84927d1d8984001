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
#include "core/hostport.h"

// Whether the n bytes at p are lower_word in any letter case (lower_word
// is given in lower case): header names read straight from the bytes.
bool bytes_equal_nocase(const unsigned char* p, int n, const char* lower_word, int word_length);
// Whether the n bytes at p are the whole of name, ASCII letters compared
// without case on both sides.
bool bytes_equal_nocase(const unsigned char* p, int n, const char* name);
// Narrows [at, end) of p to its bytes within the line blanks (blank, tab,
// CR, LF) at both ends. Inline: the parser trims every header's name and
// value here.
inline void trim_line_blanks(const unsigned char* p, int& at, int& end)
{
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < end && blank(p[at]))
        at++;
    while (end > at && blank(p[end - 1]))
        end--;
}

// The longest body accepted: SIP bodies are small; HTTP bodies (uploads of
// backups and audio) may be large but must fit one str.
constexpr int64_t max_sip_body_length = 16 * 1024 * 1024;
constexpr int64_t max_http_body_length = 1024 * 1024 * 1024;

enum class frame_status { complete, incomplete, refused };

// The first complete SIP message of the buffer: the header block up to and
// including its blank line plus Content-Length (or "l") bytes of body; no
// length header means no body. Lines and headers are read as the parser
// reads them (sip_header_reader); a length that sip_content_length finds
// invalid, or one above the cap, refuses the message. A CR that is the last
// byte of the buffer and would end the header block leaves the message
// incomplete: the next byte may be its LF. A message refused for lengths
// that are no number or differ leaves its header block (with the blank line
// that ends it) in message, which the parser refuses the same way, so that
// the receiver can still answer it before it gives up the stream; otherwise
// message is empty unless complete.
frame_status frame_sip_message(const str& buffer, str& message);
// The status frame_sip_message answers, without the message cut.
frame_status frame_sip_status(const str& buffer);
// As frame_sip_message; the empty text while incomplete or refused.
str cut_sip_message(const str& buffer);
// HTTP requests are framed by net/http_request_framing.h.

// ---- SIP text, read one way by the stream framing and the parser ----
//
// Whatever decides where a SIP message's header block ends and how long its
// body is lives here, so that the stream framing (which cuts the stream) and
// the parser (which reads the piece it was given) cannot disagree: a message
// hidden inside another behind a line end or a Content-Length that only one
// of them sees would reach the dispatch as two different messages.

// The end of the line that starts at pos: CR LF is one line end, any other CR
// or LF is a line end of its own (so LF CR is two). Returns the index of the
// line end (the text's length when there is none) and sets next to the start
// of the following line.
int sip_line_end(const str& text, int pos, int& next);

// The header lines of a SIP message from start on: a line that begins with a
// blank or a tab continues the header before it (joined with one blank), an
// empty line ends the block.
class sip_header_reader {
public:
    sip_header_reader(const str& text, int start) : text_(text), pos_(start) {}
    // The next header line, unfolded; false at the end of the block.
    bool next(str& line);
    // The same line as the bytes [from, to) of *line_text: the text itself,
    // or, for a header continued on further lines, the line the reader
    // joined (valid until the next call). The parser reads every header of
    // every message so, without a value cut for each line.
    bool next_span(const str*& line_text, int& from, int& to);
    // Whether an empty line ended the block, and where the text after it
    // starts (meaningful once next returned false).
    bool block_ended() const { return ended_; }
    int body_start() const { return pos_; }
    // Whether every line read so far ended with CR LF and none continued
    // the one before it (nor was blank): the block's lines are then exactly
    // the text's lines that end at LF.
    bool plain_lines() const { return plain_; }

private:
    // The line read ahead: while no continuation joined it, only its place
    // in the text [pending_start_, pending_end_), handed out as a slice; a
    // joined line is built in pending_ (folded_).
    bool has_pending() const { return folded_ ? !pending_.is_empty() : pending_end_ > pending_start_; }
    void take_pending(const str*& line_text, int& from, int& to);

    const str& text_;
    int pos_;
    int pending_start_ = 0;
    int pending_end_ = 0;
    str pending_;
    str joined_; // a joined line handed out
    bool folded_ = false;
    bool done_ = false;
    bool ended_ = false;
    bool plain_ = true;
};

// The name and value of an unfolded header line: the first ":"-separated
// field and what follows the run of colons that ends it, both trimmed; a line
// without ":" is all name.
void split_sip_header(const str& line, str& name, str& value);
// The same over the bytes [from, to) of a line: where the trimmed name and
// value lie. has_name is false when the line holds nothing but colons;
// has_value when a colon follows the name.
struct sip_header_parts {
    bool has_name = false;
    bool has_value = false;
    bool has_colon = false;  // a colon follows the name (the value may be empty)
    int name_from = 0;
    int name_to = 0;
    int value_from = 0;
    int value_to = 0;
};
void split_sip_header_at(const unsigned char* p, int from, int to, sip_header_parts& parts);
// The parts of a line whose name runs over [name_from, name_to) and whose
// value (past the colons) over [value_from, value_to), each trimmed here.
inline void set_sip_header_parts(const unsigned char* p, int name_from, int name_to, bool has_colon, int value_from,
                                 int value_to, sip_header_parts& parts)
{
    trim_line_blanks(p, name_from, name_to);
    parts.has_name = true;
    parts.has_colon = has_colon;
    parts.name_from = name_from;
    parts.name_to = name_to;
    parts.has_value = value_from < value_to;
    if (parts.has_value) {
        trim_line_blanks(p, value_from, value_to);
        parts.value_from = value_from;
        parts.value_to = value_to;
    }
}
// "Content-Length" or its compact form "l", in any letter case.
bool is_content_length_name(const str& name);
// The same for a name of n bytes.
bool is_content_length_bytes(const unsigned char* p, int n);

// A numeric SIP field: decimal digits only (leading zeros allowed), blanks
// and tabs around them. False when there is no digit, anything else stands
// in the text or the number is above max: such a field is invalid, never
// wrapped or cut into a valid-looking value.
bool read_sip_number(const str& text, uint64_t max, uint64_t& value);
// The same over the n bytes at p.
bool read_sip_number_bytes(const unsigned char* p, int n, uint64_t max, uint64_t& value);

// Every Content-Length (or "l") of one message, read in order. One value of
// 0 to 2^32-1 is valid; a value that is no such number, or two values that
// differ, make the length invalid for the framing and the parser alike.
struct sip_content_length {
    int count = 0;
    bool invalid = false;
    uint64_t value = 0; // the agreed value while valid
    void add(const str& value_text);
    // The same for a value of n bytes.
    void add_bytes(const unsigned char* bytes, int n);
    // The same for a value already read: number tells whether
    // read_sip_number_bytes read it (up to 2^32-1), as v.
    void add_read(bool number, uint64_t v);
};

// The header block from start on as sip_header_reader reads it, for the
// framing: every Content-Length (or "l") header, unfolded, goes into length.
// Answers where the text after the blank line starts, -1 when no blank line
// ends the block (the headers read so far are in length).
int sip_header_block_end(const str& buffer, int start, sip_content_length& length);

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
