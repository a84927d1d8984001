#include "sip/name_addr.h"

#include "sip/text_helpers.h"

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct split_result {
  str display_name;
  bool quoted = false;
  str uri_text;
  str param_text;
  bool angle = false;
};

// Drops one leading ";" and trims again.
str drop_semicolon(const str& text) {
  if (text.at(0) == ';') return text.substr_from(1).trim(trim_set());
  return text;
}

split_result split(const str& input) {
  split_result r;
  str t = input.trim(trim_set());
  r.quoted = t.at(0) == '"';
  if (r.quoted) {
    const int n = t.length();
    const unsigned char* p = t.bytes();
    str name;
    int i = 1;
    bool closed = false;
    for (; i < n; i++) {
      if (p[i] == '\\' && i + 1 < n) {
        name.append_char(static_cast<char>(p[++i]));
      } else if (p[i] == '"') {
        closed = true;
        break;
      } else {
        name.append_char(static_cast<char>(p[i]));
      }
    }
    r.display_name = name;
    if (closed) t = t.substr_from(i + 1).trim(trim_set());
    r.angle = true;
  } else {
    int lt = t.find_char('<');
    if (lt >= 0) {
      r.display_name = t.left(lt).trim(trim_set());
      t = t.substr_from(lt);
      r.angle = true;
    }
  }
  t = t.trim(trim_set());
  if (t.at(0) == '<') {
    int gt = t.find_char('>');
    if (gt >= 0) {
      r.uri_text = t.substr(1, gt - 1).trim(trim_set());
      r.param_text = drop_semicolon(t.substr_from(gt + 1).trim(trim_set()));
    } else {
      r.uri_text = t.substr_from(1);
    }
  } else {
    // A bare URI ends before the first ";" from its second byte on: the
    // parameters belong to the header, not to the URI.
    int semi = t.substr_from(1).find_char(';');
    if (semi >= 0) {
      semi += 1;
      r.uri_text = t.left(semi).trim(trim_set());
      r.param_text = drop_semicolon(t.substr_from(semi + 1).trim(trim_set()));
    } else {
      r.uri_text = t;
    }
  }
  return r;
}

enum class param_state { before_name, in_name, after_name, after_equal, token_value, quoted_value, escaped, after_value };

}  // namespace

str quote_display_name(const str& name, bool force) {
  const int n = name.length();
  const unsigned char* p = name.bytes();
  bool special = false;
  bool line_break = false;
  for (int i = 0; i < n; i++) {
    if (p[i] == '"' || p[i] == '\\') special = true;
    if (p[i] == '\r' || p[i] == '\n') line_break = true;
  }
  if (!force && !special && !line_break) return name;
  str out;
  out.reserve(n + 4);
  if (force || special) out.append_char('"');
  for (int i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out.append_char('\\');
    out.append_char(static_cast<char>(c));
  }
  if (force || special) out.append_char('"');
  return out;
}

name_addr::name_addr() = default;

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
  text_ = str();
  display_name_ = str();
  uri_.clear();
  tag_ = str();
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
  split_result s = split(text_);
  display_name_ = s.display_name;
  quote_display_name_ = s.quoted;
  uri_.assign(s.uri_text);
  angle_form_ = s.angle;

  const str& t = s.param_text;
  const int n = t.length();
  const unsigned char* p = t.bytes();
  param_state state = param_state::before_name;
  int name_start = 0;
  str name;
  int value_start = 0;
  str collected;
  for (int i = 0; i < n; i++) {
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
        name = t.substr(name_start, i - name_start);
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
        store_param(name, t.substr(value_start, i - value_start));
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
      store_param(name, t.substr(value_start, n - value_start));
      break;
    case param_state::quoted_value:
    case param_state::escaped:
      // No closing quote: the raw text from the opening quote on.
      store_param(name, t.substr(value_start, n - value_start));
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

str name_addr::get_tag() const {
  ensure_parsed();
  return tag_;
}

void name_addr::set_tag(const str& tag) {
  ensure_parsed();
  tag_ = tag;
  changed_ = true;
}

str name_addr::get_param(const str& name) const {
  ensure_parsed();
  return params_.get(name);
}

void name_addr::set_param(const str& name, const str& value) {
  ensure_parsed();
  if (name.equals_nocase("tag")) tag_ = value;
  else params_.set(name, value);
}

void name_addr::add_param(const str& name, const str& value) {
  ensure_parsed();
  store_param(name, value);
}

void name_addr::store_param(const str& name, const str& value) const {
  if (name.equals_nocase("tag")) tag_ = value;
  else params_.append(name, value);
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
  str out;
  if (!display_name_.is_empty()) {
    out.append(quote_display_name(display_name_, quote_display_name_));
    out.append_char(' ');
  }
  out.append_char('<');
  out.append(uri_.to_text());
  out.append_char('>');
  if (!tag_.is_empty()) {
    // A tag is a token; anything else is quoted so it cannot split the
    // header.
    out.append_cstr(";tag=");
    out.append(is_token(tag_) ? tag_ : quote_string(tag_));
  }
  for (const auto& [name, value] : params_.items) {
    out.append_char(';');
    out.append(name);
    out.append_char('=');
    out.append(is_token(value) ? value : quote_string(value));
  }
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
  if (!tag_.is_empty()) {
    out.append_cstr(";tag=");
    out.append(tag_);
  }
  for (const auto& [name, value] : params_.items) {
    out.append_char(';');
    out.append(name);
    out.append_char('=');
    out.append(value);
  }
  text_ = out;
  return text_;
}
