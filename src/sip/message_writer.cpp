// The SIP message writer: a sip_message as tagged pieces for the control
// side, which fills in the local address, port and transport placeholders
// once it knows the socket (packet_assembly.h).
//
// Runs in the server-half threads that hold srv_run_mutex, which also covers
// the call ports it reads and changes.
#include <cstring>
#include <map>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "core/ip_address.h"
#include "net/mail/mime.h"
#include "net/framing.h"
#include "sip/message.h"
#include "sip/short_search.h"
#include "net/sip/text_helpers.h"
#include "system/srv_registry.h"

namespace {

// Settings read here (indexes of the settings registry).
constexpr int setting_ip_replacement_list = 93;
constexpr int setting_short_header = 174;

// Tags of the pieces.
constexpr int piece_start_line = 54;
constexpr int piece_header_placeholders = 61;
constexpr int piece_header_plain = 59;
constexpr int piece_length_name = 60;
constexpr int piece_body = 15;
constexpr int piece_cseq_method = 88;

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

// A piece at most this long is written into the output directly; a longer
// one goes through tlv_append, which refuses one too long for an element
// (with its log line).
constexpr int64_t max_inline_piece = 0xFFFF;

// The decimal text of a number as str(value, 1) writes it: a minus sign for
// a negative value, no leading zero. Answers the length (at most 20).
int decimal_of(char* out, int64_t value) {
  char digits[20];
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  return length;
}

// "name: value\r\n"
str header_line(const char* name, int name_length, const str& value) {
  str line;
  line.reserve(name_length + value.length() + 4);
  line.append_bytes(name, name_length);
  line.append_cstr(": ");
  line.append(value);
  line.append_cstr("\r\n");
  return line;
}

// A line of the whole form (sip_message::encode_whole): the line alone, with
// no element head; false when a plain line holds a brace (it must not be
// scanned for placeholders) or the line is too long for one element.
bool append_whole_line(str& out, int tag, const char* name, int name_length, const str& value) {
  const int64_t length = static_cast<int64_t>(name_length) + 2 + value.length() + 2;
  if (length > 0xFFFFFF) return false;
  if (tag == piece_header_plain && value.find_char('{') >= 0) return false;
  const int value_length = value.length();
  unsigned char* w = out.writable(static_cast<int>(length));
  memcpy(w, name, static_cast<size_t>(name_length));
  w += name_length;
  *w++ = ':';
  *w++ = ' ';
  if (value_length > 0) memcpy(w, value.bytes(), static_cast<size_t>(value_length));
  w += value_length;
  *w++ = '\r';
  *w = '\n';
  return true;
}

// Appends the piece "name: value\r\n" under a tag straight into the output,
// without building the line and the element first (the form tlv_encode
// gives).
void append_header_piece(str& out, int tag, const char* name, int name_length, const str& value) {
  const int64_t length = static_cast<int64_t>(name_length) + 2 + value.length() + 2;
  if (length > 0xFFFFFF) {
    // Too long for one element: tlv_encode refuses it with its log line.
    out.append(tlv_encode(tag, header_line(name, name_length, value)));
    return;
  }
  // The element's head, the name, ": ", the value and the line end go in
  // with one write: every header of every packet sent passes here.
  const int value_length = value.length();
  unsigned char* w = out.writable(static_cast<int>(4 + length));
  w[0] = static_cast<unsigned char>(tag);
  w[1] = static_cast<unsigned char>((length >> 16) & 0xFF);
  w[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
  w[3] = static_cast<unsigned char>(length & 0xFF);
  w += 4;
  memcpy(w, name, static_cast<size_t>(name_length));
  w += name_length;
  *w++ = ':';
  *w++ = ' ';
  if (value_length > 0) memcpy(w, value.bytes(), static_cast<size_t>(value_length));
  w += value_length;
  *w++ = '\r';
  *w = '\n';
}

void append_header_piece(str& out, int tag, const char* name, const str& value) {
  append_header_piece(out, tag, name, static_cast<int>(strlen(name)), value);
}

// Either form of a header piece; false only for a line the whole form
// cannot take.
bool put_header(str& out, bool whole, int tag, const char* name, int name_length, const str& value) {
  if (whole) return append_whole_line(out, tag, name, name_length, value);
  append_header_piece(out, tag, name, name_length, value);
  return true;
}

bool put_header(str& out, bool whole, int tag, const char* name, const str& value) {
  return put_header(out, whole, tag, name, static_cast<int>(strlen(name)), value);
}

// The line "name: address\r\n" of the whole form; false as for
// append_whole_line.
bool append_whole_address(str& out, int tag, const char* name, const name_addr& address) {
  const int name_length = static_cast<int>(strlen(name));
  if (name_length > 64) return false;
  unsigned char head[64 + 2];
  memcpy(head, name, static_cast<size_t>(name_length));
  head[name_length] = ':';
  head[name_length + 1] = ' ';
  out.append_bytes(head, name_length + 2);
  const int at = out.length();
  address.append_text(out);
  const int length = out.length() - at;
  out.append_bytes("\r\n", 2);
  if (length > 0xFFFFFF) return false;
  // The name is one of the writer's own: only the address may hold a brace.
  return tag != piece_header_plain || length == 0 ||
         memchr(out.bytes() + at, '{', static_cast<size_t>(length)) == nullptr;
}

// The piece "name: address\r\n" with the address printed straight into the
// output: the element's head goes in first and its length is written into
// it once the address is there, so the address makes no text of its own.
void append_address_piece(str& out, int tag, const char* name, const name_addr& address) {
  const int name_length = static_cast<int>(strlen(name));
  if (name_length > 64) {
    append_header_piece(out, tag, name, name_length, address.to_text());
    return;
  }
  const int head_at = out.length();
  unsigned char head[4 + 64 + 2] = {static_cast<unsigned char>(tag)};
  memcpy(head + 4, name, static_cast<size_t>(name_length));
  head[4 + name_length] = ':';
  head[5 + name_length] = ' ';
  out.append_bytes(head, name_length + 6);
  address.append_text(out);
  out.append_bytes("\r\n", 2);
  const int64_t length = int64_t(out.length()) - head_at - 4;
  if (length > tlv_max_value_length) {
    // Too long for one element: the piece is taken back out and refused by
    // tlv_append with its log line.
    out = out.left(head_at);
    tlv_append(out, tag, header_line(name, name_length, address.to_text()));
    return;
  }
  // The head went in with a length of 0: only its bytes that are not 0
  // are written (a header line is nearly always shorter than 256 bytes).
  if (length >> 16) out.set_at(head_at + 1, static_cast<unsigned char>((length >> 16) & 0xFF));
  if (length >> 8) out.set_at(head_at + 2, static_cast<unsigned char>((length >> 8) & 0xFF));
  out.set_at(head_at + 3, static_cast<unsigned char>(length & 0xFF));
}

// Whether a line (lines end at CR or at LF) is exactly one of the two
// BUNDLE groups that make the proxied offer go out as it came. Asked of the
// SDP of every packet sent with a body: it looks only where a line starts
// with the group's prefix, without a value per line.
bool has_bundle_line(const str& sdp) {
  static constexpr char prefix[] = "a=group:BUNDLE ";
  constexpr int prefix_length = sizeof prefix - 1;
  const int n = sdp.length();
  if (n < prefix_length) return false;
  const unsigned char* p = sdp.bytes();
  const unsigned char* end = p + n;
  const unsigned char* from = p;
  while (end - from >= prefix_length) {
    // Found by its 'B': an SDP holds few capitals.
    const unsigned char* q = find_short(from, static_cast<size_t>(end - from), prefix, prefix_length, 8);
    if (!q) return false;
    from = q + 1;
    if (q != p && q[-1] != '\n' && q[-1] != '\r') continue;
    const unsigned char* rest = q + prefix_length;
    const unsigned char* line_end = rest;
    while (line_end < end && *line_end != '\n' && *line_end != '\r') line_end++;
    const size_t rest_length = static_cast<size_t>(line_end - rest);
    if ((rest_length == 3 && memcmp(rest, "0 1", 3) == 0) || (rest_length == 11 && memcmp(rest, "audio video", 11) == 0))
      return true;
  }
  return false;
}

// A text of a part built here with this system's line ends: every line end
// becomes CR LF; a last line without a line end stays without one, because
// the CR LF before the next delimiter belongs to the delimiter (RFC 2046)
// and a reader takes the part without it.
void append_own_lines(str& out, const str& text) {
  const int n = text.length();
  int pos = 0;
  while (pos < n) {
    int next = n;
    const int end = sip_line_end(text, pos, next);
    out.append(text.substr(pos, end - pos));
    if (end < n) out.append_cstr("\r\n");
    pos = next;
  }
}

bool put_address(str& out, bool whole, int tag, const char* name, const name_addr& address) {
  if (whole) return append_whole_address(out, tag, name, address);
  append_address_piece(out, tag, name, address);
  return true;
}

bool any_body_contains(const std::vector<sip_body>& bodies, const str& needle) {
  for (const sip_body& body : bodies) {
    if (body.received.find(needle) >= 0) return true;
    for (const str& t : body.texts)
      if (t.find(needle) >= 0) return true;
  }
  return false;
}

// A received part whose content and type nobody changed.
bool is_unchanged_part(const sip_body& body) {
  return !body.received.is_empty() && body.sdp.empty() && body.texts.size() == 1 &&
         body.texts[0] == body.received_text && body.content_type == body.received_type &&
         body.content_id.is_empty() && body.content_disposition.is_empty();
}

// A received multipart body that is still exactly as it came.
bool is_unchanged_multipart(const sip_message& m) {
  if (m.received_multipart_parts < 0 || static_cast<size_t>(m.received_multipart_parts) != m.bodies.size())
    return false;
  for (const sip_body& body : m.bodies)
    if (!is_unchanged_part(body)) return false;
  return true;
}

// A header name is a token (RFC 3261 section 7.3.1); a line that had none
// (no colon, blanks in it) cannot be written back as a header.
bool is_header_name(const str& name) { return !name.is_empty() && is_token(name); }

bool has_header_named(const sip_message& m, const char* name) {
  for (const auto& [header, value] : m.headers)
    if (header.equals_nocase(name)) return true;
  return false;
}

// What a call port's kept SDP tells the writer: its video payload types and
// whether it holds one of the BUNDLE groups. Every message of the call with a
// body asks again about the same text, so the answers for the text last
// asked about are kept (server half, under srv_run_mutex).
struct proxy_sdp_facts {
  bool made = false;
  str sdp;
  std::set<int32_t> video_types;
  bool bundle = false;
};

const proxy_sdp_facts& facts_of(const str& sdp) {
  static proxy_sdp_facts last;
  if (!last.made || last.sdp != sdp) {
    last.video_types = video_payload_types(sdp);
    last.bundle = has_bundle_line(sdp);
    last.sdp = sdp;
    last.made = true;
  }
  return last;
}

// Turns the SDP records of every body into texts, in place.
void print_sdp_records(sip_message& m, bool secure) {
  for (sip_body& body : m.bodies) {
    for (const sdp_record& record : body.sdp) {
      str sdp_text;
      call_port* port = get_call_port(m.port);
      if (port) {
        const proxy_sdp_facts& facts = facts_of(port->proxy_sdp);
        port->video_payload_types = facts.video_types;
        if (port->proxy_mode || facts.bundle) sdp_text = port->proxy_sdp;
        else sdp_text = record.print(secure);
      } else {
        // No call port to consult: the record as it is.
        sdp_text = record.print(secure);
      }
      body.texts.push_back(std::move(sdp_text));
      body.content_type = str_constant<"application/sdp">();
    }
    body.sdp.clear();
  }
}

struct replacement_table {
  bool loaded = false;
  std::map<str, str> entries;
};

replacement_table& server_replacements() {
  static replacement_table table;
  return table;
}

void load_ip_replacements() {
  replacement_table& table = server_replacements();
  table.loaded = true;
  table.entries.clear();
  str list = srv_read_registry(setting_ip_replacement_list).trim(trim_set());
  static const str blank(" ");
  for (int i = 0;; i++) {
    str entry = list.word(i, blank);
    if (entry.is_empty()) break;
    int slash = entry.find_char('/');
    if (slash < 0) continue;
    str address = entry.left(slash).trim(trim_set());
    str replacement = entry.substr_from(slash + 1).trim(trim_set());
    if (!is_ipv4_text(address) || replacement.is_empty()) continue;
    table.entries[address] = replacement;
    if (is_log_enabled(fac_sip, 5))
      log_add_message_global(fac_sip, 5, 0,
                             format("SIP IP address representation: %s -> %s", format_arg_str(address),
                                    format_arg_str(replacement)),
                             str());
  }
}

}  // namespace

str sip_message::encode(const str& transport_name) {
  str out;
  write_pieces(out, transport_name, false);
  return out;
}

str sip_message::encode_whole(const str& transport_name) {
  str out;
  if (write_pieces(out, transport_name, true)) return out;
  // A brace in a plain piece, or a piece too long for the whole form: the
  // pieces, which keep such text out of the replacement.
  // (The SDP records are texts by now: the second writing prints nothing.)
  return encode(transport_name);
}

bool sip_message::write_pieces(str& out, const str& transport_name, bool whole) {
  const bool compact = srv_registry_cell(setting_short_header).equals_nocase("true");
  out.reserve(512);
  // The whole form is one start-line piece: its head goes in first, and
  // its length once the text is there.
  const int whole_at = out.length();
  if (whole) tlv_append_header(out, piece_start_line, 0);

  // The start line and the numbers below are written straight into the
  // output: every packet sent passes here, and a value made for each piece
  // would take a block of its own and be copied again.
  if (is_request) {
    // The URI's own text, read where it is held: nothing changes the URI
    // while the start line is written.
    const str& uri = request_uri.text();
    const int64_t length = int64_t(method.length()) + 1 + uri.length() + 10;
    if (length <= max_inline_piece) {
      if (!whole) tlv_append_header(out, piece_start_line, length);
      out.append(method);
      out.append_char(' ');
      out.append(uri);
      out.append_bytes(" SIP/2.0\r\n", 10);
    } else {
      if (whole) return false;
      str start = method;
      start.append_char(' ');
      start.append(uri);
      start.append_cstr(" SIP/2.0\r\n");
      tlv_append(out, piece_start_line, start);
    }
  } else {
    char code[16];
    const int code_length = decimal_of(code, status);
    const int64_t length = 8 + int64_t(code_length) + 1 + reason.length() + 2;
    if (length <= max_inline_piece) {
      if (!whole) tlv_append_header(out, piece_start_line, length);
      out.append_bytes("SIP/2.0 ", 8);
      out.append_bytes(code, code_length);
      out.append_char(' ');
      out.append(reason);
      out.append_bytes("\r\n", 2);
    } else {
      if (whole) return false;
      str start("SIP/2.0 ");
      start.append_bytes(code, code_length);
      start.append_char(' ');
      start.append(reason);
      start.append_cstr("\r\n");
      tlv_append(out, piece_start_line, start);
    }
  }

  bool fits = true;
  for (const str& v : via) fits = put_header(out, whole, piece_header_placeholders, compact ? "v" : "Via", v) && fits;
  for (const name_addr& r : route) fits = put_address(out, whole, piece_header_placeholders, "Route", r) && fits;
  for (const name_addr& r : record_route)
    fits = put_address(out, whole, piece_header_placeholders, "Record-Route", r) && fits;
  for (const name_addr& r : path) fits = put_address(out, whole, piece_header_placeholders, "Path", r) && fits;

  fits = put_address(out, whole, piece_header_plain, compact ? "f" : "From", from) && fits;
  fits = put_address(out, whole, piece_header_plain, compact ? "t" : "To", to) && fits;
  fits = put_header(out, whole, piece_header_plain, compact ? "i" : "Call-ID", call_id) && fits;
  if (!fits) return false;
  {
    char number[16];
    const int number_length = decimal_of(number, static_cast<int64_t>(cseq));
    const int64_t length = 6 + int64_t(number_length) + 1 + cseq_method.length() + 2;
    if (length <= max_inline_piece) {
      if (whole && cseq_method.find_char('{') >= 0) return false;
      if (!whole) tlv_append_header(out, piece_header_plain, length);
      out.append_bytes("CSeq: ", 6);
      out.append_bytes(number, number_length);
      out.append_char(' ');
      out.append(cseq_method);
      out.append_bytes("\r\n", 2);
    } else {
      if (whole) return false;
      str cseq_value(number, number_length);
      cseq_value.append_char(' ');
      cseq_value.append(cseq_method);
      append_header_piece(out, piece_header_plain, "CSeq", cseq_value);
    }
  }
  if (is_request) {
    // "Max-Forwards: " and the number, at most 14 + 11 + 2 bytes.
    unsigned char line[4 + 32];
    memcpy(line + 4, "Max-Forwards: ", 14);
    int n = 14 + decimal_of(reinterpret_cast<char*>(line + 18), max_forwards);
    line[4 + n] = '\r';
    line[5 + n] = '\n';
    n += 2;
    line[0] = static_cast<unsigned char>(piece_header_plain);
    line[1] = 0;
    line[2] = static_cast<unsigned char>((n >> 8) & 0xFF);
    line[3] = static_cast<unsigned char>(n & 0xFF);
    if (whole) out.append_bytes(line + 4, n);
    else out.append_bytes(line, 4 + n);
  }
  for (const name_addr& c : contact)
    fits = put_address(out, whole, piece_header_placeholders, compact ? "m" : "Contact", c) && fits;
  for (const name_addr& h : history_info) fits = put_address(out, whole, piece_header_plain, "History-Info", h) && fits;
  for (const auto& [name, value] : headers)
    if (is_header_name(name))
      fits = put_header(out, whole, piece_header_placeholders, name.data(), name.length(), value) && fits;
  if (!expires.is_empty()) fits = put_header(out, whole, piece_header_plain, "Expires", expires) && fits;
  if (!fits) return false;

  // SDES keys travel in the clear on any hop that is not itself protected,
  // so secure media (RTP/SAVP and a=crypto) is printed only over TLS or
  // secure WebSocket, for requests and responses alike.
  print_sdp_records(*this, transport_name.equals_nocase("tls") || transport_name.equals_nocase("wss"));

  // The type and body written: the texts the message holds, read where they
  // are (nothing below changes the bodies), or a multipart body built here.
  str built_type;
  str built_body;
  const str* type = &built_type;
  const str* body = &built_body;
  static const str mime_version("MIME-Version: 1.0\r\n");
  // One MIME-Version line, whether it came with the message or not.
  const bool write_mime_version = bodies.size() >= 2 && !has_header_named(*this, "MIME-Version");
  if (is_unchanged_multipart(*this)) {
    // As received, byte for byte: preamble, part line ends, binary bytes
    // and the epilogue stay, and a signature over the body stays valid.
    if (write_mime_version) {
      if (whole) out.append(mime_version);
      else tlv_append(out, piece_header_plain, mime_version);
    }
    type = &received_multipart_type;
    body = &body_text;
  } else if (bodies.size() < 2) {
    if (bodies.size() == 1 && !bodies[0].texts.empty()) {
      type = &bodies[0].content_type;
      body = &bodies[0].texts[0];
    }
  } else {
    if (write_mime_version) {
      if (whole) out.append(mime_version);
      else tlv_append(out, piece_header_plain, mime_version);
    }
    // A boundary must not occur in any part (a received one is kept while
    // it does not); 26 random characters from 36 make a clash practically
    // impossible, so the loop is bounded only as a guard.
    if (boundary.is_empty() || any_body_contains(bodies, boundary)) {
      for (int attempt = 0; attempt < 100; attempt++) {
        boundary = mime_new_boundary();
        if (!any_body_contains(bodies, boundary)) break;
      }
    }
    built_type = str("multipart/mixed; boundary=");
    built_type.append(boundary);
    for (const sip_body& part : bodies) {
      built_body.append_cstr("--");
      built_body.append(boundary);
      built_body.append_cstr("\r\n");
      if (is_unchanged_part(part)) {
        built_body.append(part.received);
        built_body.append_cstr("\r\n");
        continue;
      }
      if (!part.content_disposition.is_empty())
        built_body.append(header_line("Content-Disposition", 19, part.content_disposition));
      if (!part.content_id.is_empty()) built_body.append(header_line("Content-ID", 10, part.content_id));
      for (const str& t : part.texts) {
        built_body.append_cstr("Content-Type: ");
        built_body.append(part.content_type);
        built_body.append_cstr("\r\n\r\n");
        append_own_lines(built_body, t);
        built_body.append_cstr("\r\n");
      }
    }
    built_body.append_cstr("--");
    built_body.append(boundary);
    built_body.append_cstr("--\r\n");
  }
  if (!type->is_empty() && !put_header(out, whole, piece_header_plain, compact ? "c" : "Content-Type", *type))
    return false;
  if (whole) {
    // The header block is whole: its length goes into the head written
    // first. The length line and the body stay pieces of their own, as the
    // assembly fills the body's placeholders before it counts its bytes.
    const int64_t length = int64_t(out.length()) - whole_at - 4;
    if (length > tlv_max_value_length) return false;
    unsigned char* head = out.writable_data() + whole_at;
    head[1] = static_cast<unsigned char>((length >> 16) & 0xFF);
    head[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
    head[3] = static_cast<unsigned char>(length & 0xFF);
  }
  tlv_append_header(out, piece_length_name, compact ? 1 : 14);
  out.append_bytes(compact ? "l" : "Content-Length", compact ? 1 : 14);
  tlv_append(out, piece_body, *body);
  tlv_append(out, piece_cseq_method, cseq_method);
  return true;
}

str encode_raw_piece(const str& text) { return tlv_encode(piece_header_plain, text); }

sip_uri local_contact_uri(const str& connection) {
  // Made for every call port: the fixed parts are shared constants.
  sip_uri uri(str_constant<"sip">(), str(), str_constant<"{x-pre-adr}">(), str_constant<"{x-pre-port}">());
  int colon = connection.find_char(':');
  str kind = colon < 0 ? connection : connection.left(colon);
  if (kind != "udp") uri.set_param(str_constant<"transport">(), str_constant<"{x-pre-trans}">());
  return uri;
}

str ip_replacement(const str& address) {
  replacement_table& table = server_replacements();
  if (!table.loaded) load_ip_replacements();
  auto it = table.entries.find(address);
  return it == table.entries.end() ? address : it->second;
}

void mark_ip_replacements_stale() { server_replacements().loaded = false; }

std::set<int32_t> video_payload_types(const str& sdp) {
  std::set<int32_t> types;
  static const str blank(" ");
  const int n = sdp.length();
  const unsigned char* p = sdp.bytes();
  // Most calls carry no video: a text without "m=video" anywhere names no
  // video payload type, and its lines are not walked.
  // Found by its 'v', which few SDP lines hold.
  if (n < 7 || !find_short(p, static_cast<size_t>(n), "m=video", 7, 2)) return types;
  // Only "m=" lines name payload types: the others are stepped over by
  // their line ends, without a value made for each.
  int start = 0;
  while (start < n) {
    const void* lf = memchr(p + start, '\n', static_cast<size_t>(n - start));
    const int stop = lf ? static_cast<int>(static_cast<const unsigned char*>(lf) - p) : n;
    const int line_start = start;
    start = stop + 1;
    if (stop - line_start < 2 || p[line_start] != 'm' || p[line_start + 1] != '=') continue;
    str line = sdp.substr(line_start, stop - line_start);
    if (line.at(line.length() - 1) == '\r') line = line.left(line.length() - 1);
    str rest = line.substr_from(2);
    if (rest.word(0, blank) != "video" || rest.word(3, blank).is_empty()) continue;
    for (int w = 3;; w++) {
      str word = rest.word(w, blank);
      if (word.is_empty()) break;
      types.insert(word.to_int());
    }
  }
  return types;
}
