#pragma once
// sip_uri: the value type of every SIP URI the system reads or writes, with
// the URI character classes and percent escaping.
//
// The text is kept as received and split into parts only when a part is first
// read or changed (parse pending); it is printed again from the parts only
// after a part changed (changed). A URI that passes through unchanged is
// therefore forwarded byte for byte. The lazy state is mutable so that const
// readers can parse; a sip_uri is a plain value used by one thread at a time.
//
// User, password, parameter and header names and values are held decoded;
// scheme, host and port exactly as they stand in the text.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

// A membership set over the 256 byte values; bytes 128..255 belong to no
// class built from ASCII member lists.
struct char_set {
  bool member[256] = {};
  char_set() = default;
  // Letters and digits plus every byte of marks.
  static char_set alnum_plus(const char* marks);
  bool has(unsigned char c) const { return member[c]; }
};

extern const char_set uri_user_chars;    // user and password
extern const char_set uri_param_chars;   // parameter names and values
extern const char_set uri_header_chars;  // header names and values
extern const char_set token_chars;       // RFC 3261 token

// An ordered list of (name, value) pairs; duplicates allowed. Lookups by name
// compare ASCII case-insensitively and take the first match.
struct pair_list {
  std::vector<std::pair<str, str>> items;

  pair_list() = default;
  // Most lists are empty (a URI without parameters, an address without
  // any but its tag), and every message copies several: an empty one is
  // copied without a call into the vector.
  pair_list(const pair_list& other) {
    if (!other.items.empty()) items = other.items;
  }
  pair_list(pair_list&&) noexcept = default;
  pair_list& operator=(const pair_list& other) {
    if (!items.empty() || !other.items.empty()) items = other.items;
    return *this;
  }
  pair_list& operator=(pair_list&&) noexcept = default;

  int find(const str& name) const;  // index of the first match, -1 when none
  str get(const str& name) const;   // value of the first match, empty when none
  bool has(const str& name) const { return find(name) >= 0; }
  void set(const str& name, const str& value);  // first match takes the value, else append
  void append(const str& name, const str& value) { items.emplace_back(name, value); }
  int size() const { return static_cast<int>(items.size()); }
  bool is_empty() const { return items.empty(); }
  void clear() { items.clear(); }
};

class sip_uri {
 public:
  // Inline: every message and address makes several of these.
  sip_uri() = default;
  explicit sip_uri(const str& text);
  sip_uri(const str& scheme, const str& user, const str& host, const str& port);

  void assign(const str& text);
  // The bytes [from, from + length) of text, without a value in between.
  void assign(const str& text, int from, int length);
  // The URI text; printed again from the parts only when a part changed.
  str to_text() const;
  // The same text, held by the URI: valid until the URI next changes.
  const str& text() const {
    if (changed_) print();
    return text_;
  }
  bool is_empty() const { return text().is_empty(); }
  void clear();
  void ensure_parsed() const {
    if (parse_pending_) parse();
  }

  str get_scheme() const;
  // Everything after "scheme:" of an absolute URI whose scheme is not sip,
  // sips or tel ("http://example.com/x", "isbn:2983792873"): such a URI is
  // held as scheme and this opaque rest, with no user, host, port,
  // parameters or headers. Empty for every other URI.
  str get_opaque() const;
  // The host when the scheme is exactly "tel", else the user.
  str get_user_or_number() const;
  str get_user() const;
  str get_password() const;
  // A lower-cased copy of the host: host names compare without case.
  str get_host() const;
  // The host exactly as it stands in the text.
  str get_host_raw() const;
  str get_port() const;
  // The host, or host ":" port when a port is present.
  str get_host_port() const;

  void set_scheme(const str& scheme);
  void set_user(const str& user);
  void set_host(const str& host);
  void set_port(const str& port);

  str get_param(const str& name) const;
  bool has_param(const str& name) const;
  void set_param(const str& name, const str& value);
  int param_count() const;
  const pair_list& params() const;

  str get_header(const str& name) const;
  void set_header(const str& name, const str& value);
  void clear_headers();
  const pair_list& headers() const;

  // Equality as RFC 3261 section 19.1.4 asks for scheme and host (without
  // letter case); user, password, port and the values byte for byte; a
  // parameter on one side only counts when it is user, ttl, method or maddr.
  bool operator==(const sip_uri& other) const;
  bool operator!=(const sip_uri& other) const { return !(*this == other); }

 private:
  void parse() const;
  // Prints the parts into text_.
  void print() const;

  // A part: its place in text_ while it stands there as it is (reading it
  // makes the one view then, and a URI that is only copied, looked at once
  // and dropped joins no ring per part), or its place in own_, which holds
  // every part that is not in text_ (decoded, set, or moved off a text
  // about to change) in one value: a URI copies, moves and ends with two
  // texts, not with one per part.
  struct part_at {
    int32_t from = 0;
    int32_t length = 0;
    bool in_text = false;
  };
  // The five parts. A URI moved from has no texts, and its parts read empty.
  struct part_places {
    part_at scheme, user, password, host, port;
    part_places() = default;
    part_places(const part_places&) = default;
    part_places& operator=(const part_places&) = default;
    part_places(part_places&& other) noexcept
        : scheme(other.scheme), user(other.user), password(other.password), host(other.host), port(other.port) {
      other.forget();
    }
    part_places& operator=(part_places&& other) noexcept {
      scheme = other.scheme;
      user = other.user;
      password = other.password;
      host = other.host;
      port = other.port;
      if (&other != this) other.forget();
      return *this;
    }
    void forget() { scheme = user = password = host = port = part_at(); }
  };
  str opaque() const { return opaque_length_ == 0 ? str() : text_.substr(int(opaque_from_), int(opaque_length_)); }
  // The part, as a view of text_ or own_.
  str part(const part_at& at) const { return (at.in_text ? text_ : own_).substr(at.from, at.length); }
  // The bytes of the part and their number, without a view (none when
  // empty).
  const unsigned char* part_bytes(const part_at& at, int& n) const {
    n = at.length;
    return n == 0 ? nullptr : (at.in_text ? text_ : own_).bytes() + at.from;
  }
  // own_ made anew from every part, with value as the part which when
  // which is given; afterwards no part is in text_.
  void rebuild_own(part_at* which, const str* value) const;
  // Every part held in text_ moves to own_: before text_ changes (print).
  void own_parts() const;

  mutable str text_;
  mutable str own_;
  mutable bool parse_pending_ = false;
  mutable bool changed_ = true;
  // text_ was printed from the parts (not taken as given) and no part
  // changed since: the same value set again leaves it as it is.
  mutable bool printed_ = false;
  mutable part_places at_;
  // The opaque rest is only ever a piece of the text (parsed, or printed
  // there from the parts): always its place, of any length.
  mutable uint32_t opaque_from_ = 0;
  mutable uint32_t opaque_length_ = 0;
  mutable pair_list params_, headers_;
};

// Percent-escapes every byte outside the class (upper-case hex). A
// placeholder "{x-pre-...}" is copied whole, so the sending side can fill it.
str uri_escape(const str& text, const char_set& allowed);
// One byte from two hex digits; a non-hex digit counts as 0.
unsigned char hex_pair_value(char high, char low);
