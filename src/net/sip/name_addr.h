#pragma once
// name_addr: the value of a SIP address header (From, To, Contact, Route,
// Record-Route, Refer-To, P-Asserted-Identity...): an optional display name,
// a sip_uri, the "tag" parameter on its own and the other header parameters.
// Parsed lazily like sip_uri; the text is kept as it came until a part is
// changed through a setter. Plain value, one thread at a time.
#include <cstdint>
#include <optional>

#include "core/str.h"
#include "net/sip/uri.h"

class name_addr {
 public:
  name_addr() = default;
  explicit name_addr(const str& text);
  explicit name_addr(const sip_uri& uri);

  // New text, parsed on first use. The tag and parameters already held are
  // kept: a tag in the new text replaces the tag, its parameters append.
  void assign(const str& text);
  void ensure_parsed() const {
    if (parse_pending_) parse();
  }

  str get_display_name() const;
  void set_display_name(const str& name);
  const sip_uri& get_uri() const;
  // For changes in place; such a change does not mark the text stale, but
  // to_text always shows it.
  sip_uri& uri();
  void set_uri(const sip_uri& uri);
  // Whether the URI's text holds the byte c: told without building the URI.
  bool uri_text_contains(char c) const;
  // The tag as held; valid until the value next changes.
  const str& get_tag() const;
  void set_tag(const str& tag);
  // Whether the tag is a token (the empty tag is): only such a tag is
  // written. Told once per tag: every address printed asks.
  bool tag_is_token() const;

  // The tag is not among the parameters: "tag" reads empty here.
  str get_param(const str& name) const;
  void set_param(const str& name, const str& value);  // "tag" sets the tag
  void add_param(const str& name, const str& value);  // appends even when present
  void clear_params() { params_.clear(); }
  const pair_list& params() const;

  bool is_empty() const;
  void clear();

  // The full printed form, built anew on every call: display name (quoted
  // as needed), "<" URI ">", ";tag=" (only a token tag), the parameters
  // (";name" without a value, values quoted unless tokens).
  str to_text() const;
  // The same bytes appended to out: a packet's writer prints each address
  // straight into the packet's buffer.
  void append_text(str& out) const;
  // The text, printed again (and stored) only after a setter changed a part.
  str get_text() const;
  // The display name, always quoted, and the URI in brackets, without the
  // tag and the parameters: what a new address of the same name and URI
  // prints (the caller and callee an incoming call reports).
  str name_and_uri_text() const;

 private:
  // A part as the parse found it: its place in text_ while it stands there
  // as it is (every From, To and Contact received is parsed, and most of
  // their parts are only printed again or compared: no value is cut for
  // them), or `own` while the part's own field holds it (set, unescaped,
  // read through a reference, or the text too long for a place).
  struct part_at {
    static constexpr uint16_t own = 0xFFFF;
    uint16_t from = 0;
    uint16_t length = own;
    bool is_place() const { return length != own; }
  };
  void parse() const;
  void reset() const;
  void store_param(const str& name, const str& value) const;
  void append_parts(str& out, const unsigned char* uri_bytes, int uri_length) const;
  // The bytes of a part and their number, without a value.
  const unsigned char* part_bytes(const part_at& at, const str& own_text, int& n) const {
    if (at.is_place()) {
      n = at.length;
      return text_.bytes() + at.from;
    }
    n = own_text.length();
    return own_text.bytes();
  }
  // The URI: at its place, or built in uri_.
  const unsigned char* uri_bytes(int& n) const {
    if (at_.uri.is_place()) {
      n = at_.uri.length;
      return text_.bytes() + at_.uri.from;
    }
    const str& t = built_uri().text();
    n = t.length();
    return t.bytes();
  }
  // uri_ made from its place; after this uri_ holds the URI.
  void build_uri() const;
  // uri_, made empty first when there is none.
  sip_uri& built_uri() const {
    if (!uri_) uri_.emplace();
    return *uri_;
  }
  // Every part held at its place moves into its own field: before text_
  // changes.
  void own_parts() const;

  mutable str text_;
  mutable str display_name_;  // while at_.name is own
  // While at_.uri is own. Most addresses are parsed, printed and compared
  // without ever building their URI: such a value makes, copies and ends
  // no sip_uri.
  mutable std::optional<sip_uri> uri_;
  mutable str tag_;           // while at_.tag is own
  mutable pair_list params_;
  // The URI is an empty place until one is given or read: a value that is
  // only parsed and printed builds no URI. A value moved from has no text,
  // and its parts read empty.
  struct part_places {
    part_at name, tag;
    part_at uri{0, 0};
    part_places() = default;
    part_places(const part_places&) = default;
    part_places& operator=(const part_places&) = default;
    part_places(part_places&& other) noexcept : name(other.name), tag(other.tag), uri(other.uri) { other.forget(); }
    part_places& operator=(part_places&& other) noexcept {
      name = other.name;
      tag = other.tag;
      uri = other.uri;
      if (&other != this) other.forget();
      return *this;
    }
    void forget() {
      name = tag = part_at();
      uri = part_at{0, 0};
    }
  };
  mutable part_places at_;
  mutable bool angle_form_ = true;
  mutable bool quote_display_name_ = true;
  mutable bool parse_pending_ = false;
  mutable bool changed_ = false;
  // Whether the tag is a token: -1 until asked since it last changed.
  mutable int8_t tag_token_ = -1;
};

// The display name as RFC 3261 section 25.1 allows it: unchanged when it is
// a sequence of tokens and not forced; otherwise in double quotes with a
// backslash before '"' and '\', control bytes other than tab dropped.
str quote_display_name(const str& name, bool force);
// Whether anything of the name is left to print (it holds a byte that is not
// a control byte other than tab).
bool has_printable_display_name(const str& name);
