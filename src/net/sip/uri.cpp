#include "net/sip/uri.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/codec.h"
#include "core/str_slice.h"
#include "net/sip/text_helpers.h"

char_set char_set::alnum_plus(const char* marks) {
  char_set set;
  for (int c = 'a'; c <= 'z'; c++) set.member[c] = true;
  for (int c = 'A'; c <= 'Z'; c++) set.member[c] = true;
  for (int c = '0'; c <= '9'; c++) set.member[c] = true;
  for (const char* p = marks; *p; p++) set.member[static_cast<unsigned char>(*p)] = true;
  return set;
}

const char_set uri_user_chars = char_set::alnum_plus("-_.!~*'()&=+$,;?/");
const char_set uri_param_chars = char_set::alnum_plus("-_.!~*'()[]/:&+$");
const char_set uri_header_chars = char_set::alnum_plus("-_.!~*'()[]/?:+$");
const char_set token_chars = char_set::alnum_plus("-.!%*_+'~`");

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3261 section 25.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
// One look-up per byte: the scheme of every URI parsed is walked.
constexpr struct scheme_char_set {
  bool member[256] = {};
  constexpr scheme_char_set() {
    for (int c = 'a'; c <= 'z'; c++) member[c] = member[c - 32] = true;
    for (int c = '0'; c <= '9'; c++) member[c] = true;
    for (const char c : {'+', '-', '.'}) member[static_cast<unsigned char>(c)] = true;
  }
} scheme_chars;

// The end of a scheme that starts at from: the index of the first byte that
// cannot continue it (from itself when the first byte is no letter).
int scheme_end(const unsigned char* p, int from, int n) {
  if (from >= n || !is_letter(p[from])) return from;
  int i = from + 1;
  while (i < n && scheme_chars.member[p[i]]) i++;
  return i;
}

// Whether the bytes [from, n) open with "sip:" in any letter case: most
// URIs do, and their scheme then ends at the colon and is a structured one
// without a walk over it.
[[gnu::always_inline]] inline bool opens_with_sip(const unsigned char* p, int from, int n) {
  return n - from >= 4 && p[from + 3] == ':' && (p[from] | 0x20u) == 's' && (p[from + 1] | 0x20u) == 'i' &&
         (p[from + 2] | 0x20u) == 'p';
}

// The schemes whose URIs are taken apart into user, host, port, parameters
// and headers; any other absolute URI is a scheme and an opaque rest.
bool is_structured_scheme(const unsigned char* p, int n) {
  // Over the bytes: the scheme of every URI parsed is asked. Setting the
  // 0x20 bit lowers exactly the letters onto these lower-case words; no
  // other byte lands on one of their letters.
  if (n == 0) return true;
  if (n != 3 && n != 4) return false;
  const unsigned a = p[0] | 0x20u, b = p[1] | 0x20u, c = p[2] | 0x20u;
  if (a == 't') return n == 3 && b == 'e' && c == 'l';
  return a == 's' && b == 'i' && c == 'p' && (n == 3 || (p[3] | 0x20u) == 's');
}

// A port after "host:": blanks around 1 to 5 digits of a value up to 65535.
// Anything else after the colon ("isbn:2983792873") makes the colon end a
// scheme instead.
bool is_port_text(const unsigned char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
  int value = 0;
  int digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 6) {
    value = value * 10 + (p[i] - '0');
    digits++;
    i++;
  }
  while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
  return i == n && digits >= 1 && digits <= 5 && value <= 65535;
}

// Whether the n bytes at p hold a "%" (a component to decode).
bool has_escape(const unsigned char* p, int n) { return n > 0 && memchr(p, '%', size_t(n)) != nullptr; }

// Decodes a component when it holds a "%".
// Only escapes; a "%" whose two bytes are not both digits still makes one
// byte, a non-digit counting as 0.
const url_decoding uri_decoding{
    .plus_is_blank = false, .form_lines = false, .invalid = url_decoding::non_digit_is_0};

str decoded(const str& text) { return url_decode_form(text, uri_decoding); }

// The bytes that end a host or change how its colons count.
constexpr struct host_stop_set {
  bool member[256] = {};
  constexpr host_stop_set() {
    for (const char c : {'[', ']', ';', '?', ':'}) member[static_cast<unsigned char>(c)] = true;
  }
} host_stops;

const char* const placeholder_prefix = "{x-pre-";
const int placeholder_prefix_length = 7;

}  // namespace

// ---- pair_list ----

int pair_list::find(const str& name) const {
  for (size_t i = 0; i < items.size(); i++)
    if (items[i].first.equals_nocase(name)) return static_cast<int>(i);
  return -1;
}

str pair_list::get(const str& name) const {
  int i = find(name);
  return i < 0 ? str() : items[i].second;
}

void pair_list::set(const str& name, const str& value) {
  int i = find(name);
  if (i < 0) items.emplace_back(name, value);
  else items[i].second = value;
}

// ---- escaping ----

unsigned char hex_pair_value(char high, char low) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  return static_cast<unsigned char>(digit(high) * 16 + digit(low));
}


namespace {

// Appends the escaped form of text from position i on, where the first byte
// not in `allowed` stands: placeholders stay as they are, every other such
// byte becomes "%XX".
void append_escaped_tail(str& out, const unsigned char* p, int n, int i, const char_set& allowed) {
  static const char hex[] = "0123456789ABCDEF";
  while (i < n) {
    unsigned char c = p[i];
    if (allowed.has(c)) {
      out.append_char(static_cast<char>(c));
      i++;
      continue;
    }
    if (c == '{' && n - i >= placeholder_prefix_length &&
        memcmp(p + i, placeholder_prefix, size_t(placeholder_prefix_length)) == 0) {
      int close = i + placeholder_prefix_length;
      while (close < n && p[close] != '}') close++;
      if (close < n) {
        out.append_bytes(p + i, close + 1 - i);
        i = close + 1;
      } else {
        out.append_char('{');
        i++;
      }
      continue;
    }
    out.append_char('%');
    out.append_char(hex[c >> 4]);
    out.append_char(hex[c & 15]);
    i++;
  }
}

// The bytes of uri_escape(text, allowed) appended to out: a URI printed
// for every message sent makes no text of its own per part.
void append_escaped(str& out, const unsigned char* p, int n, const char_set& allowed) {
  int i = 0;
  while (i < n && allowed.has(p[i])) i++;
  if (i > 0) out.append_bytes(p, i);
  if (i < n) append_escaped_tail(out, p, n, i, allowed);
}

void append_escaped(str& out, const str& text, const char_set& allowed) {
  append_escaped(out, text.bytes(), text.length(), allowed);
}

}  // namespace

str uri_escape(const str& text, const char_set& allowed) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  int i = 0;
  while (i < n && allowed.has(p[i])) i++;
  if (i == n) return text;
  str out;
  out.reserve(n + 8);
  out.append_bytes(p, i);
  append_escaped_tail(out, p, n, i, allowed);
  return out;
}

// ---- sip_uri ----

sip_uri::sip_uri(const str& text) : text_(text), parse_pending_(true), changed_(false) {}

sip_uri::sip_uri(const str& scheme, const str& user, const str& host, const str& port) {
  // The four parts go into own_ at once.
  const str* values[4] = {&scheme, &user, &host, &port};
  part_at* places[4] = {&at_.scheme, &at_.user, &at_.host, &at_.port};
  int64_t room = 0;
  for (const str* v : values) room += v->length();
  if (room == 0) return;
  if (room < 0x10000) own_.reserve(static_cast<int>(room));
  for (int i = 0; i < 4; i++) {
    *places[i] = part_at{own_.length(), values[i]->length(), false};
    own_.append(*values[i]);
  }
}

void sip_uri::assign(const str& text) {
  text_ = text;
  parse_pending_ = true;
  changed_ = false;
  printed_ = false;
}

void sip_uri::assign(const str& text, int from, int length) {
  assign_substr(text_, text, from, length);
  parse_pending_ = true;
  changed_ = false;
  printed_ = false;
}

void sip_uri::clear() {
  // Each part empties in place: most are empty already.
  text_.clear();
  own_.clear();
  at_.forget();
  opaque_from_ = opaque_length_ = 0;
  params_.clear();
  headers_.clear();
  parse_pending_ = false;
  changed_ = false;
  printed_ = false;
}

void sip_uri::parse() const {
  parse_pending_ = false;
  // A fresh URI holds no parts yet: clear leaves them alone when empty.
  at_.forget();
  opaque_from_ = opaque_length_ = 0;
  own_.clear();
  params_.clear();
  headers_.clear();
  changed_ = false;
  {
    // Most texts come without blanks around: they stay as they are.
    const unsigned char* b = text_.bytes();
    const int length = text_.length();
    if (length > 0 && (is_blank(b[0]) || is_blank(b[length - 1]))) text_ = text_.trim(trim_set());
  }
  const str& t = text_;
  const int n = t.length();
  const unsigned char* p = t.bytes();
  // A part stays at its place in the text.
  auto keep = [](part_at& at, int from, int length) { at = part_at{from, length, true}; };
  // A user or password: at its place unless it holds an escape; decoded,
  // it goes into own_.
  auto keep_decoded = [&](part_at& at, int from, int length) {
    if (has_escape(p + from, length)) {
      const str value = decoded(t.substr(from, length));
      at = part_at{own_.length(), value.length(), false};
      own_.append(value);
    } else {
      keep(at, from, length);
    }
  };

  const void* at_sign = n > 0 ? memchr(p, '@', size_t(n)) : nullptr;
  const int at = at_sign ? int(static_cast<const unsigned char*>(at_sign) - p) : -1;
  int rest = 0;  // start of what follows the user information
  if (at > 0) {
    // User information t[0, at): scheme, user and password.
    const bool sip = opens_with_sip(p, 0, at);
    int i = sip ? 3 : scheme_end(p, 0, at);
    int user_start = 0;
    if (i < at && p[i] == ':') {
      keep(at_.scheme, 0, i);
      user_start = i + 1;
      if (!sip && !is_structured_scheme(p, i)) {
        opaque_from_ = uint32_t(user_start);
        opaque_length_ = uint32_t(n - user_start);
        return;
      }
    }
    // The user ends at the first ":" that no "%" hides (a "%" skips the
    // two bytes after it); without a "%" before it, that is the first ":".
    int j = at;
    if (const void* colon = memchr(p + user_start, ':', size_t(at - user_start))) {
      j = int(static_cast<const unsigned char*>(colon) - p);
      if (has_escape(p + user_start, j - user_start)) {
        j = user_start;
        while (j < at && p[j] != ':') {
          if (p[j] == '%') {
            j += 3;
          } else {
            j++;
          }
        }
        if (j > at) j = at;
      }
    }
    keep_decoded(at_.user, user_start, j - user_start);
    if (j < at) keep_decoded(at_.password, j + 1, at - j - 1);
    rest = at + 1;
  } else {
    if (at == 0) rest = 1;
    // No user information: a scheme and ":" unless what follows the ":" is
    // a port number, which makes the ":" introduce a port (host:5060). A
    // telephone number is never a port: "tel:911" is the number 911.
    const bool sip = opens_with_sip(p, rest, n);
    int i = sip ? rest + 3 : scheme_end(p, rest, n);
    if (i < n && p[i] == ':') {
      const bool tel = i - rest == 3 && memcmp(p + rest, "tel", 3) == 0;
      int k = i + 1;
      while (k < n && p[k] == ';') k++;
      int e = k;
      while (e < n && p[e] != ';' && p[e] != '\r' && p[e] != '\n') e++;
      if (tel || !is_port_text(p + k, e - k)) {
        keep(at_.scheme, rest, i - rest);
        const int scheme_start = rest;
        rest = i + 1;
        if (!sip && !is_structured_scheme(p + scheme_start, i - scheme_start)) {
          opaque_from_ = uint32_t(rest);
          opaque_length_ = uint32_t(n - rest);
          return;
        }
      }
    }
  }

  // Host: a bracketed part keeps its colons. Most bytes of a host are none
  // of the five that matter here: one look-up passes each of them.
  int i = rest;
  bool bracket = false;
  const bool* stops = host_stops.member;
  while (i < n) {
    // Four bytes at a time while none of them is a stop.
    while (i + 4 <= n && !(stops[p[i]] | stops[p[i + 1]] | stops[p[i + 2]] | stops[p[i + 3]])) i += 4;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (!stops[c]) {
      i++;
      continue;
    }
    if (c == '[') bracket = true;
    else if (c == ']') bracket = false;
    else if (!bracket) break;
    i++;
  }
  keep(at_.host, rest, i - rest);

  if (i < n && p[i] == ':') {
    int k = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') i++;
    // Our own contact holds the port as a placeholder ("{x-pre-port}")
    // until the sending layer fills it in: read again, it stays the port
    // rather than ending the URI there.
    if (i == k && i < n && p[i] == '{') {
      if (const void* close = memchr(p + i, '}', size_t(n - i)))
        i = int(static_cast<const unsigned char*>(close) - p) + 1;
    }
    keep(at_.port, k, i - k);
  }

  // A parameter or header goes straight into its pair: cut from the text,
  // or decoded when it holds an escape.
  auto cut = [&](str& into, int from, int length) {
    if (has_escape(p + from, length)) into = decoded(t.substr(from, length));
    else if (length > 0) assign_substr(into, t, from, length);
  };
  auto add = [&](pair_list& list, int name_start, int name_length, int value_start, int value_length) {
    if (name_length == 0) return;
    auto& item = list.items.emplace_back();
    cut(item.first, name_start, name_length);
    cut(item.second, value_start, value_length);
  };
  while (i < n && p[i] == ';') {
    int name_start = ++i;
    while (i < n && p[i] != '=' && p[i] != ';' && p[i] != '?') i++;
    const int name_length = i - name_start;
    int value_start = i;
    int value_length = 0;
    if (i < n && p[i] == '=') {
      value_start = ++i;
      while (i < n && p[i] != ';' && p[i] != '?') i++;
      value_length = i - value_start;
    }
    add(params_, name_start, name_length, value_start, value_length);
  }

  if (i < n && p[i] == '?') {
    i++;
    while (i < n) {
      int name_start = i;
      while (i < n && p[i] != '=' && p[i] != '&') i++;
      const int name_length = i - name_start;
      int value_start = i;
      int value_length = 0;
      if (i < n && p[i] == '=') {
        value_start = ++i;
        while (i < n && p[i] != '&') i++;
        value_length = i - value_start;
      }
      if (i < n && p[i] == '&') i++;
      add(headers_, name_start, name_length, value_start, value_length);
    }
  }
  // Anything else after the parameters is ignored.
}

str sip_uri::to_text() const {
  if (changed_) print();
  return text_;
}

void sip_uri::rebuild_own(part_at* which, const str* value) const {
  part_at* parts[5] = {&at_.scheme, &at_.user, &at_.password, &at_.host, &at_.port};
  const unsigned char* bytes[5];
  int lengths[5];
  int64_t room = 0;
  for (int i = 0; i < 5; i++) {
    if (parts[i] == which) {
      bytes[i] = value->bytes();
      lengths[i] = value->length();
    } else {
      bytes[i] = part_bytes(*parts[i], lengths[i]);
    }
    room += lengths[i];
  }
  // The bytes read above stay where they are while the new text is
  // written: they belong to text_, own_ or value, never to fresh.
  str fresh;
  if (room > 0 && room < 0x10000) fresh.reserve(static_cast<int>(room));
  for (int i = 0; i < 5; i++) {
    *parts[i] = part_at{fresh.length(), lengths[i], false};
    if (lengths[i] > 0) fresh.append_bytes(bytes[i], lengths[i]);
  }
  own_ = std::move(fresh);
}

void sip_uri::own_parts() const {
  if (at_.scheme.in_text || at_.user.in_text || at_.password.in_text || at_.host.in_text || at_.port.in_text)
    rebuild_own(nullptr, nullptr);
}

void sip_uri::print() const {
  // The parts are printed into a new text: none may stay a place in the old.
  own_parts();
  changed_ = false;
  const str rest = opaque();  // read before the text changes
  // The parts' bytes, all in own_ now, which does not change below.
  struct bytes_of {
    const unsigned char* p;
    int n;
    int length() const { return n; }
    bool is_empty() const { return n == 0; }
  };
  auto bytes = [this](const part_at& at) {
    bytes_of b{nullptr, 0};
    b.p = part_bytes(at, b.n);
    return b;
  };
  const bytes_of scheme = bytes(at_.scheme);
  const bytes_of user = bytes(at_.user);
  const bytes_of password = bytes(at_.password);
  const bytes_of host = bytes(at_.host);
  const bytes_of port = bytes(at_.port);
  // Room for the text as it usually prints (no escapes): the parts go
  // straight in, and the text is kept without a copy. An empty URI takes
  // no block.
  int64_t room = scheme.is_empty() ? 0 : int64_t(scheme.length()) + 1;
  if (!rest.is_empty()) room += rest.length();
  else if (!user.is_empty()) room += int64_t(user.length()) + 1 + (password.is_empty() ? 0 : password.length() + 1);
  if (!host.is_empty() || !rest.is_empty()) {
    room += int64_t(host.length()) + (port.is_empty() ? 0 : port.length() + 1);
    for (const auto& [name, value] : params_.items) room += int64_t(name.length()) + value.length() + 2;
    for (const auto& [name, value] : headers_.items) room += int64_t(name.length()) + value.length() + 2;
  }
  str out;
  if (room > 0 && room < 4096) out.reserve(static_cast<int>(room));
  if (!scheme.is_empty()) {
    out.append_bytes(scheme.p, scheme.n);
    out.append_char(':');
  }
  if (!rest.is_empty()) {
    // Its place in the new text.
    opaque_from_ = uint32_t(out.length());
    out.append(rest);
  } else if (!user.is_empty()) {
    append_escaped(out, user.p, user.n, uri_user_chars);
    if (!password.is_empty()) {
      out.append_char(':');
      append_escaped(out, password.p, password.n, uri_user_chars);
    }
    out.append_char('@');
  }
  if (!host.is_empty() || !rest.is_empty()) {
    if (!host.is_empty()) out.append_bytes(host.p, host.n);
    if (!port.is_empty()) {
      out.append_char(':');
      out.append_bytes(port.p, port.n);
    }
    for (const auto& [name, value] : params_.items) {
      out.append_char(';');
      append_escaped(out, name, uri_param_chars);
      if (!value.is_empty()) {
        out.append_char('=');
        append_escaped(out, value, uri_param_chars);
      }
    }
    bool first = true;
    for (const auto& [name, value] : headers_.items) {
      out.append_char(first ? '?' : '&');
      first = false;
      append_escaped(out, name, uri_header_chars);
      if (!value.is_empty()) {
        out.append_char('=');
        append_escaped(out, value, uri_header_chars);
      }
    }
  }
  text_ = std::move(out);
  printed_ = true;
}

str sip_uri::get_scheme() const {
  ensure_parsed();
  return part(at_.scheme);
}

str sip_uri::get_opaque() const {
  ensure_parsed();
  return opaque();
}

str sip_uri::get_user_or_number() const {
  ensure_parsed();
  int n = 0;
  const unsigned char* scheme = part_bytes(at_.scheme, n);
  const bool tel = n == 3 && memcmp(scheme, "tel", 3) == 0;
  return tel ? part(at_.host) : part(at_.user);
}

str sip_uri::get_user() const {
  ensure_parsed();
  return part(at_.user);
}

str sip_uri::get_password() const {
  ensure_parsed();
  return part(at_.password);
}

str sip_uri::get_host() const {
  ensure_parsed();
  // Most hosts hold no capital: the one view of the part is the answer.
  int n = 0;
  const unsigned char* p = part_bytes(at_.host, n);
  for (int i = 0; i < n; i++)
    if (p[i] >= 'A' && p[i] <= 'Z') return ascii_lower(part(at_.host));
  return part(at_.host);
}

str sip_uri::get_host_raw() const {
  ensure_parsed();
  return part(at_.host);
}

str sip_uri::get_port() const {
  ensure_parsed();
  return part(at_.port);
}

str sip_uri::get_host_port() const {
  ensure_parsed();
  if (at_.port.length == 0) return part(at_.host);
  str out = part(at_.host);
  out.append_char(':');
  out.append(part(at_.port));
  return out;
}

void sip_uri::set_scheme(const str& scheme) {
  ensure_parsed();
  rebuild_own(&at_.scheme, &scheme);
  changed_ = true;
}

void sip_uri::set_user(const str& user) {
  ensure_parsed();
  // The same user again changes nothing once the text is the parts'
  // printing (a received text stays marked: it may be printed otherwise).
  if ((changed_ || printed_) && opaque_length_ == 0) {
    int n = 0;
    const unsigned char* held = part_bytes(at_.user, n);
    if (n == user.length() && (n == 0 || memcmp(held, user.bytes(), size_t(n)) == 0)) return;
  }
  opaque_from_ = opaque_length_ = 0;  // a URI given parts is no longer opaque
  rebuild_own(&at_.user, &user);
  changed_ = true;
}

void sip_uri::set_host(const str& host) {
  ensure_parsed();
  opaque_from_ = opaque_length_ = 0;  // a URI given parts is no longer opaque
  rebuild_own(&at_.host, &host);
  changed_ = true;
}

void sip_uri::set_port(const str& port) {
  ensure_parsed();
  opaque_from_ = opaque_length_ = 0;  // a URI given parts is no longer opaque
  rebuild_own(&at_.port, &port);
  changed_ = true;
}

str sip_uri::get_param(const str& name) const {
  ensure_parsed();
  return params_.get(name);
}

bool sip_uri::has_param(const str& name) const {
  ensure_parsed();
  return params_.has(name);
}

void sip_uri::set_param(const str& name, const str& value) {
  ensure_parsed();
  params_.set(name, value);
  changed_ = true;
}

int sip_uri::param_count() const {
  ensure_parsed();
  return params_.size();
}

const pair_list& sip_uri::params() const {
  ensure_parsed();
  return params_;
}

str sip_uri::get_header(const str& name) const {
  ensure_parsed();
  return headers_.get(name);
}

void sip_uri::set_header(const str& name, const str& value) {
  ensure_parsed();
  headers_.set(name, value);
  changed_ = true;
}

void sip_uri::clear_headers() {
  ensure_parsed();
  headers_.clear();
  changed_ = true;
}

const pair_list& sip_uri::headers() const {
  ensure_parsed();
  return headers_;
}

namespace {

bool param_must_match(const str& name) {
  return name.equals_nocase("user") || name.equals_nocase("ttl") || name.equals_nocase("method") ||
         name.equals_nocase("maddr");
}

// Every parameter of a is absent from b (and may be), or equal there.
bool params_agree(const pair_list& a, const pair_list& b) {
  for (const auto& [name, value] : a.items) {
    int k = b.find(name);
    if (k >= 0) {
      if (b.items[k].second != value) return false;
    } else if (param_must_match(name)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool sip_uri::operator==(const sip_uri& other) const {
  ensure_parsed();
  other.ensure_parsed();
  if (!part(at_.scheme).equals_nocase(other.part(other.at_.scheme))) return false;
  if (get_user_or_number() != other.get_user_or_number()) return false;
  if (part(at_.password) != other.part(other.at_.password)) return false;
  if (!part(at_.host).equals_nocase(other.part(other.at_.host))) return false;
  if (part(at_.port) != other.part(other.at_.port)) return false;
  if (opaque() != other.opaque()) return false;
  if (headers_.size() != other.headers_.size()) return false;
  if (!params_agree(params_, other.params_)) return false;
  if (!params_agree(other.params_, params_)) return false;
  for (const auto& [name, value] : headers_.items)
    if (other.headers_.get(name) != value) return false;
  return true;
}
