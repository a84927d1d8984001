#include "net/sip/name_addr.h"

#include <cstring>
#include <utility>

#include "core/str_slice.h"
#include "net/sip/text_helpers.h"

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The parts of an address: the display name is cut straight into the
// value's own field, and the parameters stay a place in the input, read
// there by the parameter walk.
struct split_result {
  explicit split_result(str& name) : display_name(name) {}
  str& display_name;
  bool quoted = false;
  str uri_text;
  int param_from = 0;
  int param_to = 0;
  bool angle = false;
};

// Over the bytes of input, each part cut once: every From, To and Contact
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
  // part = the bytes [from, to) of the input, without a value in between.
  void cut(str& part, int from, int to) const {
    if (from == 0 && to == input.length()) part = input;
    else assign_substr(part, input, from, to - from);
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
        cut(r.uri_text, from, to);
        params_from(r, gt + 1, b);
      } else {
        cut(r.uri_text, a + 1, b);
      }
    } else {
      // A bare URI ends before the first ";" from its second byte on: the
      // parameters belong to the header, not to the URI.
      int semi = a + 1;
      while (semi < b && p[semi] != ';') semi++;
      if (a + 1 < b && semi < b) {
        int from = a, to = semi;
        trim(from, to);
        cut(r.uri_text, from, to);
        params_from(r, semi + 1, b);
      } else {
        cut(r.uri_text, a, b);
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
      cut(r.display_name, name_start, name_end);
      r.angle = true;
      a = lt;
    }
    address(r, a, b);
  }
  // A quoted name at a: its escapes resolved (a name without any is a
  // slice of the input), the address after its closing quote. Without a
  // closing quote the whole of [a, b), quote included, is read as the
  // address.
  void quoted(split_result& r, int a, int b) const {
    r.quoted = true;
    r.angle = true;
    int i = a + 1;
    while (i < b && p[i] != '"' && p[i] != '\\') i++;
    bool closed = i < b && p[i] == '"';
    if (closed) {
      if (i > a + 1) assign_substr(r.display_name, input, a + 1, i - a - 1);
    } else if (i < b) {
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
      r.display_name = name;
    } else if (i > a + 1) {
      assign_substr(r.display_name, input, a + 1, i - a - 1);
    }
    if (closed) {
      a = i + 1;
      while (a < b && is_blank(p[a])) a++;
    }
    address(r, a, b);
  }
};

// Splits input into r; r.display_name comes in empty.
void split(const str& input, split_result& r) {
  const splitter s{input, input.bytes()};
  int a = 0, b = input.length();
  s.trim(a, b);
  if (a < b && s.p[a] == '"') s.quoted(r, a, b);
  else s.unquoted(r, a, b);
}

enum class param_state { before_name, in_name, after_name, after_equal, token_value, quoted_value, escaped, after_value };

}  // namespace

namespace {

// Control bytes other than tab have no place in a display name: they are
// dropped rather than escaped (RFC 3261 would allow most as quoted-pair, but
// peers choke on them and CR or LF would end the header line).
bool is_dropped_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// RFC 3261 section 25.1: display-name = *(token LWS) / quoted-string.
bool is_token_sequence(const str& name) {
  const int n = name.length();
  const unsigned char* p = name.bytes();
  bool any_token = false;
  for (int i = 0; i < n; i++) {
    if (p[i] == ' ' || p[i] == '\t') continue;
    if (!token_chars.has(p[i])) return false;
    any_token = true;
  }
  return any_token;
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
void append_uri_in_brackets(str& out, const str& uri) {
  const int n = uri.length();
  const unsigned char* p = uri.bytes();
  // Every address printed passes here, and almost none holds a ">".
  const void* gt = n > 0 ? memchr(p, '>', size_t(n)) : nullptr;
  if (!gt) {
    out.append(uri);
    return;
  }
  int from = 0;
  for (int i = int(static_cast<const unsigned char*>(gt) - p); i < n; i++) {
    if (p[i] != '>') continue;
    out.append(uri.substr(from, i - from));
    out.append_cstr("%3E");
    from = i + 1;
  }
  out.append(from == 0 ? uri : uri.substr_from(from));
}

}  // namespace

namespace {

// Appends the display name as quote_display_name gives it, without a value
// of its own in between: every address printed with a name passes here.
void append_display_name(str& out, const str& name, bool force) {
  if (!force && is_token_sequence(name)) {
    out.append(name);
    return;
  }
  const int n = name.length();
  const unsigned char* p = name.bytes();
  // The usual quoted name holds nothing to escape or drop: it goes in
  // between its quotes with one write.
  int first = 0;
  while (first < n && !is_dropped_control(p[first]) && p[first] != '"' && p[first] != '\\') first++;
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
  if (!force && is_token_sequence(name)) return name;
  str out;
  out.reserve(name.length() + 4);
  append_display_name(out, name, true);
  return out;
}

bool has_printable_display_name(const str& name) {
  const int n = name.length();
  const unsigned char* p = name.bytes();
  for (int i = 0; i < n; i++)
    if (!is_dropped_control(p[i])) return true;
  return false;
}

name_addr::name_addr(const str& text)
    : text_(text), angle_form_(false), quote_display_name_(true), parse_pending_(true), changed_(false) {}

name_addr::name_addr(const sip_uri& uri)
    : uri_(uri), angle_form_(false), quote_display_name_(true), parse_pending_(false), changed_(true) {}

void name_addr::assign(const str& text) {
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
  uri_.clear();
  tag_.clear();
  tag_token_ = -1;
  params_.clear();
  angle_form_ = false;
  quote_display_name_ = true;
  parse_pending_ = false;
  changed_ = false;
}

void name_addr::parse() const {
  parse_pending_ = false;
  if (text_.is_empty()) {
    reset();
    return;
  }
  display_name_.clear();
  split_result s(display_name_);
  split(text_, s);
  quote_display_name_ = s.quoted;
  uri_.assign(s.uri_text);
  angle_form_ = s.angle;

  // The parameters are read where they lie in the text: names, and values
  // without escapes, are cut from it.
  const str& t = text_;
  const int n = s.param_to;
  const unsigned char* p = t.bytes();
  param_state state = param_state::before_name;
  int name_start = 0;
  str name;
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
        if (token_chars.has(c)) break;
        assign_substr(name, t, name_start, i - name_start);
        if (c == '=') {
          state = param_state::after_equal;
        } else if (c == ';') {
          store_param(name, str());
          state = param_state::before_name;
        } else {
          state = param_state::after_name;
        }
        break;
      case param_state::after_name:
        if (c == '=') {
          state = param_state::after_equal;
        } else if (c == ';') {
          store_param(name, str());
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
        if (token_chars.has(c)) break;
        store_param_at(name, value_start, i - value_start);
        state = c == ';' ? param_state::before_name : param_state::after_value;
        break;
      case param_state::quoted_value:
        if (c == '"') {
          store_param(name, collected);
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
      store_param(t.substr(name_start, n - name_start), str());
      break;
    case param_state::after_name:
    case param_state::after_equal:
      store_param(name, str());
      break;
    case param_state::token_value:
      store_param_at(name, value_start, n - value_start);
      break;
    case param_state::quoted_value:
    case param_state::escaped:
      // No closing quote: the raw text from the opening quote on.
      store_param_at(name, value_start, n - value_start);
      break;
    case param_state::before_name:
    case param_state::after_value:
      break;
  }
}

str name_addr::get_display_name() const {
  ensure_parsed();
  return display_name_;
}

void name_addr::set_display_name(const str& name) {
  ensure_parsed();
  display_name_ = name;
  changed_ = true;
}

const sip_uri& name_addr::get_uri() const {
  ensure_parsed();
  return uri_;
}

sip_uri& name_addr::uri() {
  ensure_parsed();
  return uri_;
}

void name_addr::set_uri(const sip_uri& uri) {
  ensure_parsed();
  uri_ = uri;
  changed_ = true;
}

const str& name_addr::get_tag() const {
  ensure_parsed();
  return tag_;
}

bool name_addr::tag_is_token() const {
  ensure_parsed();
  if (tag_token_ < 0) tag_token_ = is_token(tag_) ? 1 : 0;
  return tag_token_ == 1;
}

void name_addr::set_tag(const str& tag) {
  ensure_parsed();
  tag_ = tag;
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
    tag_token_ = -1;
  } else {
    params_.append(name, value);
  }
}

void name_addr::store_param_at(const str& name, int from, int length) const {
  // The tag's view moves onto the text, without a value in between.
  if (name.equals_nocase("tag")) {
    assign_substr(tag_, text_, from, length);
    tag_token_ = -1;
  } else {
    params_.append(name, text_.substr(from, length));
  }
}

const pair_list& name_addr::params() const {
  ensure_parsed();
  return params_;
}

bool name_addr::is_empty() const {
  ensure_parsed();
  return uri_.is_empty();
}

str name_addr::to_text() const {
  ensure_parsed();
  const str& uri_text = uri_.text();
  // Room for the usual text made at once: every From and To of every
  // message sent is printed here, and each growth of the value would copy
  // it to a larger block.
  int64_t room = int64_t(uri_text.length()) + 2 + display_name_.length() + 4 + tag_.length() + 5;
  for (const auto& [name, value] : params_.items) room += int64_t(name.length()) + value.length() + 4;
  str out;
  if (room < 4096) out.reserve(static_cast<int>(room));
  append_parts(out, uri_text);
  return out;
}

void name_addr::append_text(str& out) const {
  ensure_parsed();
  append_parts(out, uri_.text());
}

void name_addr::append_parts(str& out, const str& uri_text) const {
  // A name of control bytes only prints as nothing: an empty pair of quotes
  // would read back as no name and change the text on the next write.
  const bool named = has_printable_display_name(display_name_);
  if (named) append_display_name(out, display_name_, quote_display_name_);
  // A tag is a token; one that is not is never written (neither raw, which
  // would break the header, nor quoted, which no peer matches): the parser
  // marks such a message malformed for the dispatch to refuse.
  const bool tagged = !tag_.is_empty() && tag_is_token();
  const int uri_length = uri_text.length();
  const int tag_length = tagged ? tag_.length() : 0;
  const int64_t room = int64_t(named ? 1 : 0) + 1 + uri_length + 1 + (tagged ? 5 + int64_t(tag_length) : 0);
  if (room < 0x10000 && (uri_length == 0 || !memchr(uri_text.bytes(), '>', size_t(uri_length)))) {
    // Every address printed passes here: the blank after the name, the
    // URI in its brackets and the tag go in with one write.
    unsigned char* w = out.writable(static_cast<int>(room));
    if (named) *w++ = ' ';
    *w++ = '<';
    if (uri_length > 0) memcpy(w, uri_text.bytes(), size_t(uri_length));
    w += uri_length;
    *w++ = '>';
    if (tagged) {
      memcpy(w, ";tag=", 5);
      memcpy(w + 5, tag_.bytes(), size_t(tag_length));
    }
  } else {
    if (named) out.append_char(' ');
    out.append_char('<');
    append_uri_in_brackets(out, uri_text);
    out.append_char('>');
    if (tagged) {
      out.append_cstr(";tag=");
      out.append(tag_);
    }
  }
  for (const auto& [name, value] : params_.items) append_param(out, name, value, true);
}

str name_addr::name_and_uri_text() const {
  ensure_parsed();
  const str& uri_text = uri_.text();
  str out;
  out.reserve(display_name_.length() + uri_text.length() + 8);
  if (has_printable_display_name(display_name_)) {
    append_display_name(out, display_name_, true);
    out.append_char(' ');
  }
  out.append_char('<');
  append_uri_in_brackets(out, uri_text);
  out.append_char('>');
  return out;
}

str name_addr::get_text() const {
  if (!changed_) return text_;
  changed_ = false;
  if (angle_form_ || !display_name_.is_empty() || uri_.param_count() > 0) {
    text_ = to_text();
    return text_;
  }
  str out = uri_.to_text();
  if (!tag_.is_empty() && tag_is_token()) {
    out.append_cstr(";tag=");
    out.append(tag_);
  }
  for (const auto& [name, value] : params_.items) append_param(out, name, value, false);
  text_ = std::move(out);
  return text_;
}
