#pragma once
// sip_message: the one in-memory form of a SIP request or response in the
// server half. Made from received text (the parser fills it), as a response
// to a request (make_response) or as a new request (make_request). Code reads
// and changes the fields directly; encode() turns it into the tagged pieces
// from which the control side assembles the wire text.
//
// The headers the system works with are typed fields and lists; every other
// header stays a (name, value) pair in `headers`, in order. Besides SIP
// content the record carries routing and bookkeeping data that never goes on
// the wire. A sip_message is a plain value: copying copies everything.
// What a port keeps of a request is its sip_message_core; a new field goes
// there only when a reader of a kept request needs it.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/str.h"
#include "media/sdp.h"
#include "core/ip_address.h"
#include "net/sip/name_addr.h"
#include "sip/sip_transport.h"
#include "net/sip/uri.h"

// One body part: either SDP records (application/sdp) or texts.
struct sip_body {
  str content_type;
  str content_id;
  str content_disposition;
  std::vector<sdp_record> sdp;
  std::vector<str> texts;
  // A part of a received multipart body: the part exactly as it came
  // (headers and content) and its content and type as parsed. While they are
  // unchanged the writer puts the part back byte for byte; parts built here
  // have none and are written with this system's own line ends.
  str received;
  str received_text;
  str received_type;

  sip_body() = default;
  explicit sip_body(const sdp_record& record);
  // A freshly parsed record is moved in rather than copied.
  explicit sip_body(sdp_record&& record);
  sip_body(const str& text, const str& content_type);
};

// The part of a message that a port keeps of a request until its final
// answer (sip/port_sip_state.h): what a response is made from
// (sip_message::make_response), what responses and repeats are matched by
// (method, CSeq, From tag), the flags and numbers, and the first fault. A
// kept request is this alone: the rest of a message is never built, copied
// or released for it.
struct sip_message_core {
  str connection;  // "udp:3", "tcp:17"...: how it came in or must leave
  str method;  // "SIP/2.0" in responses
  name_addr from;
  name_addr to;
  str call_id;
  str cseq_method;
  std::vector<str> via;
  std::vector<name_addr> record_route;
  std::vector<name_addr> path;
  std::vector<name_addr> history_info;
  // The first fault that makes a received message invalid ("Invalid CSeq",
  // "Conflicting Content-Length", "Invalid tag"...), empty when none. The
  // parser stays lenient and fills what it can; the dispatch refuses a
  // message that carries a fault (a number out of range is never wrapped
  // into a valid-looking value, and a tag that is not a token is never
  // written back).
  str malformed;
  // The numbers and flags come last, packed together, with the two small
  // ones at the end: sip_message's own first numbers take the room left
  // after them. Every open transaction keeps a message, and padding there
  // would make it take the next size class of the pool.
  bool is_request = false;
  bool is_local = false;
  bool invite_transaction = false;
  bool strict_route = false;
  bool secure_only = false;
  bool transport_authenticated = false;
  bool webrtc = false;
  bool domain_logged = false;
  sip_transport transport;
  int32_t status = 0;
  uint32_t cseq = 0;
  int32_t max_forwards = 70;
  int32_t transaction_timeout = 0;
  int32_t domain = 0;
  int16_t port = -1;  // call port index 0..1023, or -1
  int8_t auth_attempts = 0;  // 0 or 1: credentials are offered once
};

class sip_message : public sip_message_core {
 public:
  // The first two numbers lie in the room the core leaves after its last
  // ones.
  // What the parser found of the framing faults the entry check refuses
  // (sip_entry.cpp): 0 when it could not tell, and the entry check reads
  // the text itself; otherwise framing_read, with the single-valued header
  // that came twice first (framing_repeat_shift) and whether Content-Length
  // is longer than what follows the header block (framing_length_beyond).
  // Told only for a header block that both readings cut alike: every line
  // ends with CR LF, none is folded or starts with a colon.
  uint8_t framing_facts = 0;
  static constexpr uint8_t framing_read = 1;
  static constexpr int framing_repeat_shift = 1;  // 3 bits: index + 1, 0 none
  static constexpr uint8_t framing_length_beyond = 16;
  // With framing_read, also what the start line holds: start_line_read
  // when the parser could tell (no tab in it, no blank before it), and then
  // start_line_fourth_word when it holds a fourth word.
  static constexpr uint8_t start_line_read = 32;
  static constexpr uint8_t start_line_fourth_word = 64;
  // A multipart body as received: its Content-Type value (below) and the
  // number of parts taken from it (-1 for none). While every part is
  // unchanged the writer sends body_text under that type, byte for byte
  // (signatures over the body stay valid).
  int32_t received_multipart_parts = -1;
  str text;       // the whole message as received; empty in built messages
  str body_text;  // the raw body of a received message
  ip_address remote;
  ip_address local;
  str received;
  str trunk_name;
  sip_uri request_uri;
  str version;
  str reason;
  str expires;
  str outbound_proxy;
  str route_steps;
  ip_address destination;
  std::vector<std::pair<str, str>> credentials;
  std::vector<name_addr> route;
  std::vector<name_addr> contact;
  std::vector<std::pair<str, str>> headers;
  str content_type;
  str boundary;
  std::vector<sip_body> bodies;
  str received_multipart_type;  // see received_multipart_parts

  sip_message() = default;
  // Parses the text; always yields a message, whatever the text holds.
  explicit sip_message(const str& received_text);

  static sip_message make_response(int status, const str& reason, const sip_message_core& request);
  static sip_message make_request(const str& method, const name_addr& from, const name_addr& to,
                                  const str& call_id, const str& cseq_method);
  // Empties the SIP content; keeps addresses, flags and sending presets.
  void clear();

  // Lookups compare names ASCII case-insensitively; an empty alias matches
  // nothing. Only `headers` is consulted, not the typed fields.
  str get_header(const str& name, const str& alias) const;
  std::vector<str> get_header_values(const str& name, const str& alias, bool split, char separator) const;
  // Any header by name, the typed fields included.
  str header_text(const str& name) const;
  void append_header(const str& name, const str& alias, const str& value);
  void replace_header(const str& name, const str& alias, const str& value);
  void remove_header(const str& name, const str& alias);
  void add_header(const str& name, const str& value) { append_header(name, str(), value); }
  void set_header(const str& name, const str& value) { replace_header(name, str(), value); }
  void set_history_info(const std::vector<str>& texts);

  // The per-header step of the parser: a known header into its field or
  // list, any other into `headers`.
  void store_header(const str& name, const str& value);
  // Fills the record from `text` (lenient: never fails, never logs).
  void parse();

  // The tagged pieces of the message for the control side, for a packet that
  // leaves by the named transport ("udp", "tcp", "tls"). Turns SDP records
  // into texts and fills an empty boundary in place.
  str encode(const str& transport_name);
  // The same packet for sending, in fewer pieces: where no plain header
  // holds a brace (so that none can hold a placeholder), the start line and
  // every header are one start-line piece, which the control side's
  // assembly scans once instead of a piece per header; the length name,
  // the body and the CSeq method follow as in encode. Otherwise encode's
  // pieces. assemble_sip_packet makes the same bytes of either.
  str encode_whole(const str& transport_name);

 private:
  // encode's writer; whole: the joined header block, false (and the output
  // unusable) when a plain header holds a brace or a piece is too long for
  // it.
  bool write_pieces(str& out, const str& transport_name, bool whole);
  // A header kept in a typed field or list, by the n bytes of its name,
  // into that field; false for any other name, which nothing took.
  bool store_known_header(const unsigned char* name, int n, const str& value);
  // The same for a name already looked up: the parser's kind of header.
  bool store_typed_header(int kind, const str& value);
  // CSeq's number and method from the n bytes of line at from.
  void store_cseq(const str& line, int from, int n);
  void parse_body(const str& body);
  void note_malformed(const char* fault);
};

// The media type of a Content-Type value: the text before the first ";",
// lower-cased and trimmed.
str sip_media_type(const str& content_type);

// Appends the Via values of one header value ("," list, quotes respected)
// until the first empty item.
void parse_via_list(std::vector<str>& list, const str& value);
// Appends the name-addr values of one header value (commas inside quotes or
// angle brackets do not split).
void parse_name_addr_list(std::vector<name_addr>& list, const str& value);

// One piece of tag 59 holding the text unchanged (trunk keep-alives).
str encode_raw_piece(const str& text);
// The system's own Contact URI with address, port and transport placeholders
// for the sending side; the transport parameter only when the connection
// kind (before its first ":") is not "udp".
sip_uri local_contact_uri(const str& connection);
// The text configured in ip_replacement_list to stand for an address, else
// the text itself.
str ip_replacement(const str& address);
// Marks the replacement table stale so that the next ip_replacement reads the
// setting again (the setting changed).
void mark_ip_replacements_stale();
// The payload numbers of the m=video lines of an SDP text.
std::set<int32_t> video_payload_types(const str& sdp);

// SIP names shared by the server half, compared byte for byte.
namespace sip_names {
extern const str sip_version;  // "SIP/2.0"
extern const str invite, ack, cancel, bye, prack, update, refer, info, message, publish, subscribe, notify,
    register_, options, discover, log, ping, service;
}  // namespace sip_names
