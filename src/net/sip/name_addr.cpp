#include "net/sip/name_addr.h"

#include <cstring>
#include <utility>

#include "core/str_slice.h"
#include "net/sip/text_helpers.h"

namespace {

// Byte classes told by one look-up: every address received and printed
// walks its bytes through them.
enum : uint8_t { class_blank = 1, class_quote_stop = 2, class_name_escape = 4 };
constexpr struct byte_class_table {
  uint8_t of[256] = {};
  constexpr byte_class_table() {
    for (const char c : {' ', '\t', '\r', '\n'}) of[static_cast<unsigned char>(c)] |= class_blank;
    // What ends the plain run of a quoted name.
    for (const char c : {'"', '\\'}) of[static_cast<unsigned char>(c)] |= class_quote_stop;
    // What a display name cannot print as it is: control bytes but tab
    // (dropped), '"' and '\' (escaped).
    for (int c = 0; c < 0x20; c++)
      if (c != '\t') of[c] |= class_name_escape;
    of[0x7F] |= class_name_escape;
    for (const char c : {'"', '\\'}) of[static_cast<unsigned char>(c)] |= class_name_escape;
  }
} byte_classes;

bool is_blank(unsigned char c) { return byte_classes.of[c] & class_blank; }

// The parts of an address, as places in the input: only a quoted name with
// escapes is built (into name, which comes in empty).
struct split_result {
  explicit split_result(str& own_name) : name(own_name) {}
  str& name;
  bool name_built = false;
  int name_from = 0;
  int name_to = 0;
  bool quoted = false;
  int uri_from = 0;
  int uri_to = 0;
  int param_from = 0;
  int param_to = 0;
  bool angle = false;
};

// Over the bytes of input, each part found once: every From, To and Contact
// of every message is read here. [a, b) is the input without its blanks
// around.
struct splitter {
  const str& input;
  const unsigned char* p;

  // The first c in [from, to), to when none.
  int find(int from, int to, char c) const {
    if (from >= to) return to;
    const void* at = memchr(p + from, c, size_t(to - from));
    return at ? int(static_cast<const unsigned char*>(at) - p) : to;
  }
  void trim(int& from, int& to) const {
    while (from < to && is_blank(p[from])) from++;
    while (to > from && is_blank(p[to - 1])) to--;
  }
  static void uri(split_result& r, int from, int to) {
    r.uri_from = from;
    r.uri_to = to;
  }
  // The parameters after the URI: trimmed, one leading ";" dropped, trimmed.
  void params_from(split_result& r, int from, int b) const {
    int to = b;
    trim(from, to);
    if (from < to && p[from] == ';') {
      from++;
      trim(from, to);
    }
    r.param_from = from;
    r.param_to = to;
  }
  // The URI and the parameters of [a, b), which starts with "<" or is a
  // bare URI.
  void address(split_result& r, int a, int b) const {
    if (a < b && p[a] == '<') {
      int gt = find(a + 1, b, '>');
      if (gt < b) {
        int from = a + 1, to = gt;
        trim(from, to);
        uri(r, from, to);
        params_from(r, gt + 1, b);
      } else {
        uri(r, a + 1, b);
      }
    } else {
      // A bare URI ends before the first ";" from its second byte on: the
      // parameters belong to the header, not to the URI.
      int semi = a + 1 < b ? find(a + 1, b, ';') : b;
      if (a + 1 < b && semi < b) {
        int from = a, to = semi;
        trim(from, to);
        uri(r, from, to);
        params_from(r, semi + 1, b);
      } else {
        uri(r, a, b);
      }
    }
  }
  // Without a quoted name: a name is what stands before a "<".
  void unquoted(split_result& r, int a, int b) const {
    int lt = find(a, b, '<');
    if (lt < b) {
      int name_end = lt;
      int name_start = a;
      trim(name_start, name_end);
      r.name_from = name_start;
      r.name_to = name_end;
      r.angle = true;
      a = lt;
    }
    address(r, a, b);
  }
  // A quoted name at a: its escapes resolved (a name without any is a
  // place in the input), the address after its closing quote. Without a
  // closing quote the whole of [a, b), quote included, is read as the
  // address.
  void quoted(split_result& r, int a, int b) const {
    r.quoted = true;
    r.angle = true;
    int i = a + 1;
    while (i < b && !(byte_classes.of[p[i]] & class_quote_stop)) i++;
    bool closed = i < b && p[i] == '"';
    if (closed || i >= b) {
      r.name_from = a + 1;
      r.name_to = i;
    } else {
      // Escapes: the name is built byte by byte from the first one on.
      str name = input.substr(a + 1, i - a - 1);
      for (; i < b; i++) {
        if (p[i] == '\\' && i + 1 < b) {
          name.append_char(static_cast<char>(p[++i]));
        } else if (p[i] == '"') {
          closed = true;
          break;
        } else {
          name.append_char(static_cast<char>(p[i]));
        }
      }
      r.name = std::move(name);
      r.name_built = true;
    }
    if (closed) {
      a = i + 1;
      while (a < b && is_blank(p[a])) a++;
    }
    address(r, a, b);
  }
};

// Splits input into r.
void split(const str& input, split_result& r) {
  const splitter s{input, input.bytes()};
  int a = 0, b = input.length();
  s.trim(a, b);
  if (a < b && s.p[a] == '"') s.quoted(r, a, b);
  else s.unquoted(r, a, b);
}

// Whether the n bytes at p are "tag" in any letter case.
bool is_tag_name(const unsigned char* p, int n) {
  return n == 3 && (p[0] | 0x20) == 't' && (p[1] | 0x20) == 'a' && (p[2] | 0x20) == 'g';
}

enum class param_state { before_name, in_name, after_name, after_equal, token_value, quoted_value, escaped, after_value };

}  // namespace

namespace {

// Control bytes other than tab have no place in a display name: they are
// dropped rather than escaped (RFC 3261 would allow most as quoted-pair, but
// peers choke on them and CR or LF would end the header line).
bool is_dropped_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// RFC 3261 section 25.1: display-name = *(token LWS) / quoted-string.
bool is_token_sequence(const unsigned char* p, int n) {
  bool any_token = false;
  for (int i = 0; i < n; i++) {
    if (p[i] == ' ' || p[i] == '\t') continue;
    if (!token_chars.has(p[i])) return false;
    any_token = true;
  }
  return any_token;
}

bool has_printable_name(const unsigned char* p, int n) {
  for (int i = 0; i < n; i++)
    if (!is_dropped_control(p[i])) return true;
  return false;
}

// Appends one ";name" or ";name=value" (quoted unless a token) parameter.
void append_param(str& out, const str& name, const str& value, bool quote_values) {
  out.append_char(';');
  out.append(name);
  if (value.is_empty()) return;
  out.append_char('=');
  out.append(!quote_values || is_token(value) ? value : quote_string(value));
}

// A ">" cannot stand in a URI; one that came in a garbled address (an
// unterminated quoted name swallows the rest of the value) is escaped, so
// that the brackets hold the whole URI when the header is read again.
void append_uri_in_brackets(str& out, const unsigned char* p, int n) {
  // Every address printed passes here, and almost none holds a ">".
  const void* gt = n > 0 ? memchr(p, '>', size_t(n)) : nullptr;
  if (!gt) {
    if (n > 0) out.append_bytes(p, n);
    return;
  }
  int from = 0;
  for (int i = int(static_cast<const unsigned char*>(gt) - p); i < n; i++) {
    if (p[i] != '>') continue;
    if (i > from) out.append_bytes(p + from, i - from);
    out.append_cstr("%3E");
    from = i + 1;
  }
  if (n > from) out.append_bytes(p + from, n - from);
}

// Appends the display name as quote_display_name gives it, without a value
// of its own in between: every address printed with a name passes here.
void append_display_name(str& out, const unsigned char* p, int n, bool force) {
  if (!force && is_token_sequence(p, n)) {
    if (n > 0) out.append_bytes(p, n);
    return;
  }
  // The usual quoted name holds nothing to escape or drop: it goes in
  // between its quotes with one write.
  int first = 0;
  while (first < n && !(byte_classes.of[p[first]] & class_name_escape)) first++;
  if (first == n && n < 0x10000) {
    unsigned char* w = out.writable(n + 2);
    w[0] = '"';
    if (n > 0) memcpy(w + 1, p, size_t(n));
    w[n + 1] = '"';
    return;
  }
  out.append_char('"');
  // Runs of bytes that need nothing are appended at once.
  int run = 0;
  for (int i = first; i < n; i++) {
    unsigned char c = p[i];
    if (!is_dropped_control(c) && c != '"' && c != '\\') continue;
    if (i > run) out.append_bytes(p + run, i - run);
    run = i + 1;
    if (is_dropped_control(c)) continue;
    out.append_char('\\');
    out.append_char(static_cast<char>(c));
  }
  if (n > run) out.append_bytes(p + run, n - run);
  out.append_char('"');
}

}  // namespace

str quote_display_name(const str& name, bool force) {
  if (!force && is_token_sequence(name.bytes(), name.length())) return name;
  str out;
  out.reserve(name.length() + 4);
  append_display_name(out, name.bytes(), name.length(), true);
  return out;
}

bool has_printable_display_name(const str& name) { return has_printable_name(name.bytes(), name.length()); }

name_addr::name_addr(const str& text)
    : text_(text), angle_form_(false), quote_display_name_(true), parse_pending_(true), changed_(false) {}

name_addr::name_addr(const sip_uri& uri)
    : uri_(uri), angle_form_(false), quote_display_name_(true), parse_pending_(false), changed_(true) {
  at_.uri = part_at();
}

void name_addr::assign(const str& text) {
  // The tag held is kept (see the header): one that stands in the old text
  // becomes a value of its own before the text goes.
  if (at_.tag.is_place()) {
    assign_substr(tag_, text_, at_.tag.from, at_.tag.length);
    at_.tag = part_at();
  }
  text_ = text;
  angle_form_ = false;
  quote_display_name_ = true;
  parse_pending_ = true;
  changed_ = false;
}

void name_addr::clear() { reset(); }

void name_addr::reset() const {
  text_.clear();
  display_name_.clear();
  at_.name = part_at();
  uri_.reset();
  at_.uri = part_at{0, 0};
  tag_.clear();
  at_.tag = part_at();
  tag_token_ = -1;
  params_.clear();
  angle_form_ = false;
  quote_display_name_ = true;
  parse_pending_ = false;
  changed_ = false;
}

void name_addr::build_uri() const {
  ensure_parsed();
  if (!at_.uri.is_place()) return;
  built_uri().assign(text_, at_.uri.from, at_.uri.length);
  at_.uri = part_at();
}

void name_addr::own_parts() const {
  build_uri();
  if (at_.name.is_place()) {
    assign_substr(display_name_, text_, at_.name.from, at_.name.length);
    at_.name = part_at();
  }
  if (at_.tag.is_place()) {
    assign_substr(tag_, text_, at_.tag.from, at_.tag.length);
    at_.tag = part_at();
  }
}

void name_addr::parse() const {
  parse_pending_ = false;
  if (text_.is_empty()) {
    reset();
    return;
  }
  display_name_.clear();
  at_.name = part_at();
  split_result s(display_name_);
  split(text_, s);
  quote_display_name_ = s.quoted;
  angle_form_ = s.angle;
  const str& t = text_;
  // The parts stay places in the text when a place can hold them (any
  // text a peer can send in one header does).
  const bool places_fit = t.length() < part_at::own;
  if (!s.name_built) {
    if (places_fit) at_.name = part_at{uint16_t(s.name_from), uint16_t(s.name_to - s.name_from)};
    else if (s.name_to > s.name_from) assign_substr(display_name_, t, s.name_from, s.name_to - s.name_from);
  }
  if (places_fit) {
    uri_.reset();
    at_.uri = part_at{uint16_t(s.uri_from), uint16_t(s.uri_to - s.uri_from)};
  } else {
    built_uri().assign(t, s.uri_from, s.uri_to - s.uri_from);
    at_.uri = part_at();
  }

  // The parameters are read where they lie in the text: names, and values
  // without escapes, are cut from it, and a tag stays its place there.
  // token tells whether the value is a token when the walk knows it (1 or
  // 0; -1 when not): the tag of every From and To received is asked.
  auto store_at = [&](int name_from, int name_length, int from, int length, int8_t token) {
    if (is_tag_name(t.bytes() + name_from, name_length)) {
      tag_token_ = token;
      if (places_fit) {
        tag_.clear();
        at_.tag = part_at{uint16_t(from), uint16_t(length)};
      } else {
        assign_substr(tag_, t, from, length);
        at_.tag = part_at();
      }
    } else {
      params_.append(t.substr(name_from, name_length), t.substr(from, length));
    }
  };
  auto store = [&](int name_from, int name_length, const str& value) {
    if (is_tag_name(t.bytes() + name_from, name_length)) {
      tag_ = value;
      at_.tag = part_at();
      tag_token_ = -1;
    } else {
      params_.append(t.substr(name_from, name_length), value);
    }
  };
  const int n = s.param_to;
  const unsigned char* p = t.bytes();
  param_state state = param_state::before_name;
  int name_start = 0;
  int name_length = 0;
  int value_start = 0;
  str collected;
  for (int i = s.param_from; i < n; i++) {
    unsigned char c = p[i];
    switch (state) {
      case param_state::before_name:
        if (token_chars.has(c)) {
          name_start = i;
          state = param_state::in_name;
        }
        break;
      case param_state::in_name:
        if (token_chars.has(c)) {
          // The rest of the name in a tight loop: the next pass sees the
          // byte after it.
          while (i + 1 < n && token_chars.has(p[i + 1])) i++;
          break;
        }
        name_length = i - name_start;
        if (c == '=') {
          state = param_state::after_equal;
        } else if (c == ';') {
          store(name_start, name_length, str());
          state = param_state::before_name;
        } else {
          state = param_state::after_name;
        }
        break;
      case param_state::after_name:
        if (c == '=') {
          state = param_state::after_equal;
        } else if (c == ';') {
          store(name_start, name_length, str());
          state = param_state::before_name;
        }
        break;
      case param_state::after_equal:
        if (is_blank(c)) break;
        if (c == '"') {
          value_start = i;
          collected = str();
          state = param_state::quoted_value;
        } else {
          value_start = i;
          state = param_state::token_value;
        }
        break;
      case param_state::token_value:
        if (token_chars.has(c)) {
          while (i + 1 < n && token_chars.has(p[i + 1])) i++;
          break;
        }
        // Every byte of the value after its first is a token byte.
        store_at(name_start, name_length, value_start, i - value_start, token_chars.has(p[value_start]) ? 1 : 0);
        state = c == ';' ? param_state::before_name : param_state::after_value;
        break;
      case param_state::quoted_value:
        if (c == '"') {
          store(name_start, name_length, collected);
          state = param_state::after_value;
        } else if (c == '\\') {
          state = param_state::escaped;
        } else {
          collected.append_char(static_cast<char>(c));
        }
        break;
      case param_state::escaped:
        collected.append_char(static_cast<char>(c));
        state = param_state::quoted_value;
        break;
      case param_state::after_value:
        if (c == ';') state = param_state::before_name;
        break;
    }
  }
  switch (state) {
    case param_state::in_name:
      store(name_start, n - name_start, str());
      break;
    case param_state::after_name:
    case param_state::after_equal:
      store(name_start, name_length, str());
      break;
    case param_state::token_value:
      store_at(name_start, name_length, value_start, n - value_start, token_chars.has(p[value_start]) ? 1 : 0);
      break;
    case param_state::quoted_value:
    case param_state::escaped:
      // No closing quote: the raw text from the opening quote on.
      store_at(name_start, name_length, value_start, n - value_start, -1);
      break;
    case param_state::before_name:
    case param_state::after_value:
      break;
  }
}

str name_addr::get_display_name() const {
  ensure_parsed();
  if (at_.name.is_place()) return text_.substr(at_.name.from, at_.name.length);
  return display_name_;
}

void name_addr::set_display_name(const str& name) {
  ensure_parsed();
  display_name_ = name;
  at_.name = part_at();
  changed_ = true;
}

const sip_uri& name_addr::get_uri() const {
  build_uri();
  return built_uri();
}

sip_uri& name_addr::uri() {
  build_uri();
  return built_uri();
}

void name_addr::set_uri(const sip_uri& uri) {
  ensure_parsed();
  uri_ = uri;
  at_.uri = part_at();
  changed_ = true;
}

bool name_addr::uri_text_contains(char c) const {
  ensure_parsed();
  int n = 0;
  const unsigned char* p = uri_bytes(n);
  return n > 0 && memchr(p, static_cast<unsigned char>(c), size_t(n)) != nullptr;
}

const str& name_addr::get_tag() const {
  ensure_parsed();
  if (at_.tag.is_place()) {
    // Read through a reference: the tag becomes a value of its own.
    assign_substr(tag_, text_, at_.tag.from, at_.tag.length);
    at_.tag = part_at();
  }
  return tag_;
}

bool name_addr::tag_is_token() const {
  ensure_parsed();
  if (tag_token_ < 0) {
    int n = 0;
    const unsigned char* p = part_bytes(at_.tag, tag_, n);
    tag_token_ = is_token_bytes(p, n) ? 1 : 0;
  }
  return tag_token_ == 1;
}

void name_addr::set_tag(const str& tag) {
  ensure_parsed();
  tag_ = tag;
  at_.tag = part_at();
  tag_token_ = -1;
  changed_ = true;
}

str name_addr::get_param(const str& name) const {
  ensure_parsed();
  return params_.get(name);
}

void name_addr::set_param(const str& name, const str& value) {
  ensure_parsed();
  if (name.equals_nocase("tag")) {
    tag_ = value;
    at_.tag = part_at();
    tag_token_ = -1;
  } else {
    params_.set(name, value);
  }
}

void name_addr::add_param(const str& name, const str& value) {
  ensure_parsed();
  store_param(name, value);
}

void name_addr::store_param(const str& name, const str& value) const {
  if (name.equals_nocase("tag")) {
    tag_ = value;
    at_.tag = part_at();
    tag_token_ = -1;
  } else {
    params_.append(name, value);
  }
}

const pair_list& name_addr::params() const {
  ensure_parsed();
  return params_;
}

bool name_addr::is_empty() const {
  ensure_parsed();
  if (at_.uri.is_place()) return at_.uri.length == 0;
  return built_uri().is_empty();
}

str name_addr::to_text() const {
  ensure_parsed();
  int uri_length = 0;
  const unsigned char* uri = uri_bytes(uri_length);
  int name_length = 0;
  int tag_length = 0;
  part_bytes(at_.name, display_name_, name_length);
  part_bytes(at_.tag, tag_, tag_length);
  // Room for the usual text made at once: every From and To of every
  // message sent is printed here, and each growth of the value would copy
  // it to a larger block.
  int64_t room = int64_t(uri_length) + 2 + name_length + 4 + tag_length + 5;
  for (const auto& [name, value] : params_.items) room += int64_t(name.length()) + value.length() + 4;
  str out;
  if (room < 4096) out.reserve(static_cast<int>(room));
  append_parts(out, uri, uri_length);
  return out;
}

void name_addr::append_text(str& out) const {
  ensure_parsed();
  int uri_length = 0;
  const unsigned char* uri = uri_bytes(uri_length);
  append_parts(out, uri, uri_length);
}

void name_addr::append_parts(str& out, const unsigned char* uri, int uri_length) const {
  int name_length = 0;
  const unsigned char* name = part_bytes(at_.name, display_name_, name_length);
  // A name of control bytes only prints as nothing: an empty pair of quotes
  // would read back as no name and change the text on the next write.
  const bool named = has_printable_name(name, name_length);
  if (named) append_display_name(out, name, name_length, quote_display_name_);
  // A tag is a token; one that is not is never written (neither raw, which
  // would break the header, nor quoted, which no peer matches): the parser
  // marks such a message malformed for the dispatch to refuse.
  int tag_length = 0;
  const unsigned char* tag = part_bytes(at_.tag, tag_, tag_length);
  const bool tagged = tag_length > 0 && tag_is_token();
  if (!tagged) tag_length = 0;
  // The bytes of a part in text_ stay where they are while out grows: out
  // is never text_ nor shares its view (both are this value's own).
  const int64_t room = int64_t(named ? 1 : 0) + 1 + uri_length + 1 + (tagged ? 5 + int64_t(tag_length) : 0);
  if (room < 0x10000 && (uri_length == 0 || !memchr(uri, '>', size_t(uri_length)))) {
    // Every address printed passes here: the blank after the name, the
    // URI in its brackets and the tag go in with one write.
    unsigned char* w = out.writable(static_cast<int>(room));
    if (named) *w++ = ' ';
    *w++ = '<';
    if (uri_length > 0) memcpy(w, uri, size_t(uri_length));
    w += uri_length;
    *w++ = '>';
    if (tagged) {
      memcpy(w, ";tag=", 5);
      memcpy(w + 5, tag, size_t(tag_length));
    }
  } else {
    if (named) out.append_char(' ');
    out.append_char('<');
    append_uri_in_brackets(out, uri, uri_length);
    out.append_char('>');
    if (tagged) {
      out.append_cstr(";tag=");
      out.append_bytes(tag, tag_length);
    }
  }
  for (const auto& [pname, value] : params_.items) append_param(out, pname, value, true);
}

str name_addr::name_and_uri_text() const {
  ensure_parsed();
  int uri_length = 0;
  const unsigned char* uri = uri_bytes(uri_length);
  int name_length = 0;
  const unsigned char* name = part_bytes(at_.name, display_name_, name_length);
  str out;
  out.reserve(name_length + uri_length + 8);
  if (has_printable_name(name, name_length)) {
    append_display_name(out, name, name_length, true);
    out.append_char(' ');
  }
  out.append_char('<');
  append_uri_in_brackets(out, uri, uri_length);
  out.append_char('>');
  return out;
}

str name_addr::get_text() const {
  if (!changed_) return text_;
  changed_ = false;
  // The text is printed anew from the parts: none may stay a place in it.
  own_parts();
  if (angle_form_ || !display_name_.is_empty() || built_uri().param_count() > 0) {
    text_ = to_text();
    return text_;
  }
  str out = built_uri().to_text();
  if (!tag_.is_empty() && tag_is_token()) {
    out.append_cstr(";tag=");
    out.append(tag_);
  }
  for (const auto& [name, value] : params_.items) append_param(out, name, value, false);
  text_ = std::move(out);
  return text_;
}
