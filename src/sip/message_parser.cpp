// The SIP message parser: received text into the fields of a sip_message.
//
// Lenient: it never refuses a text and never logs; what it cannot recognise
// ends up as empty fields or ordinary headers, and the dispatch decides. It
// never reads outside the text: every cut is a slice of the received text
// (no bytes copied), and lengths read from the text are checked against what
// is really there.
#include <climits>

#include "services/mime.h"
#include "sip/message.h"
#include "sip/text_helpers.h"

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

const str& blank_set() {
  static const str set(" ");
  return set;
}

// Cuts lines off a text as str::pop_line does: CR LF and LF CR are one line
// end each, any other CR or LF is a line end of its own.
struct line_reader {
  const str& text;
  const unsigned char* p;
  int n;
  int pos = 0;

  explicit line_reader(const str& t) : text(t), p(t.bytes()), n(t.length()) {}

  bool at_end() const { return pos >= n; }

  // The next line without its line end; `ended` tells whether a line end
  // followed it (false only at the end of the text).
  str next(bool& ended) {
    int start = pos;
    while (pos < n && p[pos] != '\r' && p[pos] != '\n') pos++;
    str line = text.substr(start, pos - start);
    ended = pos < n;
    if (pos < n) {
      unsigned char first = p[pos++];
      if (pos < n && (p[pos] == '\r' || p[pos] == '\n') && p[pos] != first) pos++;
    }
    return line;
  }
};

// A Content-Length value: blanks, an optional sign, decimal digits. Values
// beyond the 32-bit range saturate instead of wrapping, so a huge length
// cannot turn into a small one.
int64_t read_length(const str& value) {
  const int n = value.length();
  const unsigned char* p = value.bytes();
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
  if (i < n && p[i] == '+') i++;
  bool negative = false;
  if (i < n && p[i] == '-') {
    negative = true;
    i++;
  }
  int64_t v = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    if (v < INT_MAX) v = v * 10 + (p[i] - '0');
    i++;
  }
  if (v > INT_MAX) v = INT_MAX;
  return negative ? -v : v;
}

bool is_name(const str& name, const char* full, const char* alias) {
  return name.equals_nocase(full) || (alias && name.equals_nocase(alias));
}

}  // namespace

void parse_via_list(std::vector<str>& list, const str& value) {
  const int n = value.length();
  const unsigned char* p = value.bytes();
  quote_state state = quote_state::outside;
  int item_start = 0;
  for (int pos = 0; pos <= n; pos++) {
    if (pos < n) {
      state = quote_state_step(state, p[pos]);
      if (state != quote_state::outside || p[pos] != ',') continue;
    }
    str item = value.substr(item_start, pos - item_start).trim(trim_set());
    // The first empty item ends the list.
    if (item.is_empty()) return;
    list.push_back(item);
    item_start = pos + 1;
  }
}

void parse_name_addr_list(std::vector<name_addr>& list, const str& value) {
  const int n = value.length();
  const unsigned char* p = value.bytes();
  bool in_quotes = false;
  bool in_angle = false;
  int piece_start = 0;
  for (int pos = 0; pos <= n; pos++) {
    if (pos < n) {
      unsigned char c = p[pos];
      if (in_quotes) {
        if (c == '"' && !(pos > 0 && p[pos - 1] == '\\')) in_quotes = false;
        continue;
      }
      if (in_angle) {
        if (c == '>') in_angle = false;
        continue;
      }
      if (c == '"') {
        in_quotes = true;
        continue;
      }
      if (c == '<') {
        in_angle = true;
        continue;
      }
      if (c != ',') continue;
    }
    str piece = value.substr(piece_start, pos - piece_start).trim(trim_set());
    if (!piece.is_empty()) list.emplace_back(piece);
    piece_start = pos + 1;
  }
}

void sip_message::store_header(const str& name, const str& value) {
  if (is_name(name, "From", "f")) {
    from.assign(value);
  } else if (is_name(name, "To", "t")) {
    to.assign(value);
  } else if (is_name(name, "Call-Id", "i")) {
    call_id = value;
  } else if (is_name(name, "CSeq", nullptr)) {
    cseq = value.word(0, blank_set()).to_unsigned();
    cseq_method = value.word(1, blank_set());
  } else if (is_name(name, "Content-Type", "c")) {
    content_type = value;
  } else if (is_name(name, "Content-Length", "l")) {
    // not held: computed when written
  } else if (is_name(name, "Contact", "m")) {
    parse_name_addr_list(contact, value);
  } else if (is_name(name, "Expires", nullptr)) {
    expires = value;
  } else if (is_name(name, "Route", nullptr)) {
    parse_name_addr_list(route, value);
  } else if (is_name(name, "Record-Route", nullptr)) {
    parse_name_addr_list(record_route, value);
  } else if (is_name(name, "path", nullptr)) {
    parse_name_addr_list(path, value);
  } else if (is_name(name, "History-Info", nullptr)) {
    parse_name_addr_list(history_info, value);
  } else if (is_name(name, "Via", "v")) {
    parse_via_list(via, value);
  } else if (is_name(name, "Max-Forwards", nullptr)) {
    max_forwards = value.to_int();
  } else if (name.is_empty()) {
    // nothing to keep
  } else {
    headers.emplace_back(name, value);
  }
}

void sip_message::parse() {
  if (text.is_empty()) return;
  const str t = text;  // one shared copy; every cut below is a slice of it
  line_reader lines(t);
  bool ended = false;

  str start = lines.next(ended);
  method = start.word(0, blank_set());
  is_request = method != sip_names::sip_version;
  if (is_request) {
    status = 0;
    request_uri.assign(start.word(1, blank_set()));
    version = start.word(2, blank_set());
  } else {
    status = start.word(1, blank_set()).to_int();
    reason = start.words_from(2, trim_set()).trim(trim_set());
  }

  bool have_length = false;
  int64_t body_length = 0;
  str pending;
  auto finish = [&]() {
    if (pending.is_empty()) return;
    str name = pending.field(0, ':').trim(trim_set());
    str value = pending.fields_from(1, ':').trim(trim_set());
    pending = str();
    if (is_name(name, "Content-Length", "l")) {
      have_length = true;
      body_length = read_length(value);
    } else {
      store_header(name, value);
    }
  };

  bool blank_line_seen = false;
  while (!lines.at_end()) {
    str line = lines.next(ended);
    if (line.is_empty()) {
      blank_line_seen = true;
      break;
    }
    unsigned char first = static_cast<unsigned char>(line.at(0));
    if (first == ' ' || first == '\t') {
      // A folded line continues the pending header with one blank.
      str rest = line.trim_left(str(" \t"));
      if (!rest.is_empty()) {
        pending.append_char(' ');
        pending.append(rest);
      }
      continue;
    }
    finish();
    pending = line;
  }
  finish();

  str body = blank_line_seen ? t.substr_from(lines.pos) : str();
  // RFC 3261 section 18.3: without Content-Length the body runs to the end
  // of the message (the text is always exactly one message).
  if (!have_length) body_length = body.length();
  if (body_length < 1) {
    bodies.clear();
    return;
  }
  if (body_length < body.length()) body = body.left(static_cast<int>(body_length));
  body_text = body;
  parse_body(body);
}

void sip_message::parse_body(const str& body) {
  str media_type = sip_media_type(content_type);
  int slash = media_type.find_char('/');
  str top = (slash < 0 ? media_type : media_type.left(slash)).trim(trim_set());
  if (top == "multipart") {
    int semi = content_type.find_char(';');
    str params = semi < 0 ? str() : content_type.substr_from(semi + 1).trim(trim_set());
    str mime_boundary = get_list_param(params, str("boundary"), ';').trim(trim_set());
    // RFC 2046 allows 1 to 70 characters; anything else is no usable
    // boundary, and no parts are taken.
    if (mime_boundary.is_empty() || mime_boundary.length() > 70) return;
    static const str part_break("\r\n\r\n");
    for (const str& part : mime_split_parts(body, mime_boundary)) {
      int cut = part.find(part_break);
      // A part without an empty line has no part headers: all of it is body.
      str part_headers = cut < 0 ? str() : part.left(cut);
      str part_body = cut < 0 ? part : part.substr_from(cut + 4);
      str part_type;
      line_reader lines(part_headers);
      bool ended = false;
      while (!lines.at_end()) {
        str line = lines.next(ended);
        int colon = line.find_char(':');
        if (colon < 0) continue;
        if (line.left(colon).trim(trim_set()) == "Content-Type")
          part_type = line.substr_from(colon + 1).trim(trim_set());
      }
      if (sip_media_type(part_type) == "application/sdp") bodies.emplace_back(sdp_record(part_body));
      else bodies.emplace_back(part_body, part_type);
    }
    return;
  }
  if (media_type == "application/sdp") {
    bodies.emplace_back(sdp_record(body));
    return;
  }
  bodies.emplace_back(body, content_type);
}
