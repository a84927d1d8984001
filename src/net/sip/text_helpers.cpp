#include "net/sip/text_helpers.h"

#include <cstdint>
#include <cstring>

#include "core/str_slice.h"
#include "net/sip/uri.h"

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

// Bytes that RFC 3261 qdtext does not admit but quoted-pair does.
bool needs_quoted_pair(unsigned char c) {
  return c == '"' || c == '\\' || (c < 0x20 && c != '\t') || c == 0x7f;
}

}  // namespace

str quote_string(const str& text) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  str out;
  out.reserve(n + 2);
  out.append_char('"');
  // Most values (realms, nonces, URIs) hold nothing to escape or drop:
  // they go in whole rather than a byte at a time.
  int plain = 0;
  while (plain < n && p[plain] != '\r' && p[plain] != '\n' && !needs_quoted_pair(p[plain])) plain++;
  if (plain == n) {
    out.append(text);
    out.append_char('"');
    return out;
  }
  for (int i = 0; i < n; i++) {
    unsigned char c = p[i];
    // A CR or LF inside a header value would end the header line.
    if (c == '\r' || c == '\n') continue;
    if (needs_quoted_pair(c)) out.append_char('\\');
    out.append_char(static_cast<char>(c));
  }
  out.append_char('"');
  return out;
}

str unquote_string(const str& text) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  // Without a backslash before the closing quote (or the end) the value is
  // the bytes in between as they stand: a view, no copy.
  int close = 1;
  while (close < n && p[close] != '"' && p[close] != '\\') close++;
  if (close >= n || p[close] == '"') return text.substr(1, close - 1);
  str out;
  out.reserve(n);
  for (int i = 1; i < n; i++) {
    unsigned char c = p[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < n && needs_quoted_pair(p[i + 1])) {
      out.append_char(static_cast<char>(p[i + 1]));
      i++;
      continue;
    }
    out.append_char(static_cast<char>(c));
  }
  return out;
}

bool is_token(const str& text) { return is_token_bytes(text.bytes(), text.length()); }

bool is_token_bytes(const unsigned char* p, int n) {
  // Four bytes a look while as many are left: every header name of every
  // packet written is asked, and nearly every one is a token, as is the tag
  // of every address written.
  const bool* member = token_chars.member;
  int i = 0;
  for (; i + 4 <= n; i += 4)
    if (!(member[p[i]] & member[p[i + 1]] & member[p[i + 2]] & member[p[i + 3]])) return false;
  for (; i < n; i++)
    if (!member[p[i]]) return false;
  return true;
}

quote_state quote_state_step(quote_state state, unsigned char byte) {
  switch (state) {
    case quote_state::outside:
      if (byte == '"') return quote_state::inside;
      if (byte == '\\') return quote_state::escaped_outside;
      return quote_state::outside;
    case quote_state::inside:
      if (byte == '\\') return quote_state::escaped_inside;
      if (byte == '"') return quote_state::outside;
      return quote_state::inside;
    case quote_state::escaped_outside:
      return quote_state::outside;
    case quote_state::escaped_inside:
      return quote_state::inside;
  }
  return quote_state::outside;
}

str get_list_param(const str& list, const str& name, char separator) {
  const str* names[] = {&name};
  str value;
  get_list_params(list, names, &value, 1, separator);
  return value;
}

namespace {

// What each byte means to get_list_params' walk: a quote or a backslash
// (which change the quoting), "=" (which ends a key) and the two usual
// separators. One look-up per byte instead of a comparison for each.
enum list_byte : uint8_t { lb_quoting = 1, lb_equals = 2, lb_comma = 4, lb_semicolon = 8 };
struct list_byte_table {
  uint8_t kind[256] = {};
  constexpr list_byte_table() {
    kind[static_cast<unsigned char>('"')] = lb_quoting;
    kind[static_cast<unsigned char>('\\')] = lb_quoting;
    kind[static_cast<unsigned char>('=')] = lb_equals;
    kind[static_cast<unsigned char>(',')] = lb_comma;
    kind[static_cast<unsigned char>(';')] = lb_semicolon;
  }
};
constexpr list_byte_table list_bytes;

}  // namespace

void get_list_params(const str& list, const str* const names[], str values[], int count, char separator) {
  const int n = list.length();
  const unsigned char* p = list.bytes();
  const unsigned char sep = static_cast<unsigned char>(separator);
  // The kinds that stop a run outside quotes; another separator than the
  // usual two is compared as well.
  const uint8_t sep_kind = sep == ',' ? lb_comma : sep == ';' ? lb_semicolon : 0;
  const uint8_t outside_stops = static_cast<uint8_t>(lb_quoting | lb_equals | sep_kind);
  quote_state state = quote_state::outside;
  // Bit i: names[i] was found (its first item counts, as for one name).
  uint64_t found = 0;
  const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
  for (int i = 0; i < count; i++) values[i] = str();
  // The key is kept as its place in the list, trimmed as trim_set trims:
  // every item's key is compared, and only the values asked for are cut.
  int key_start = 0;
  int key_end = 0;
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // As str::equals_nocase: ASCII letters without case, a zero byte met in
  // both ending the comparison.
  auto key_is = [&](const str& name) {
    const int length = key_end - key_start;
    if (name.length() != length) return false;
    const unsigned char* a = p + key_start;
    const unsigned char* b = name.bytes();
    for (int j = 0; j < length; j++) {
      const unsigned char x = a[j] >= 'A' && a[j] <= 'Z' ? static_cast<unsigned char>(a[j] + 32) : a[j];
      const unsigned char y = b[j] >= 'A' && b[j] <= 'Z' ? static_cast<unsigned char>(b[j] + 32) : b[j];
      if (x != y) return false;
      if (a[j] == 0) return true;
    }
    return true;
  };
  int item_start = 0;
  int value_start = 0;
  // Where the first quoted string after value_start closed (-1: none yet),
  // and whether a backslash came since: without one, a quoted value ends
  // there, and the value is cut without walking its bytes again.
  int first_close = -1;
  bool escapes = false;
  for (int pos = 0; pos <= n && found != all; pos++) {
    // A run of bytes that neither changes the quoting nor ends a key or an
    // item is passed over at once: a Digest answer is mostly such runs.
    if (state == quote_state::outside) {
      if (sep_kind != 0) {
        while (pos < n && (list_bytes.kind[p[pos]] & outside_stops) == 0) pos++;
      } else {
        while (pos < n && (list_bytes.kind[p[pos]] & outside_stops) == 0 && p[pos] != sep) pos++;
      }
    } else if (state == quote_state::inside) {
      // Nonces, responses and URIs: long runs, found by the C library.
      const void* quote = std::memchr(p + pos, '"', static_cast<size_t>(n - pos));
      const int quote_at = quote ? static_cast<int>(static_cast<const unsigned char*>(quote) - p) : n;
      const void* escape = std::memchr(p + pos, '\\', static_cast<size_t>(quote_at - pos));
      pos = escape ? static_cast<int>(static_cast<const unsigned char*>(escape) - p) : quote_at;
    }
    // The position just past the end counts as a separator.
    bool at_end = pos == n;
    unsigned char c = at_end ? sep : p[pos];
    if (!at_end) {
      const quote_state before = state;
      state = quote_state_step(state, c);
      if (c == '\\') escapes = true;
      else if (c == '"' && before == quote_state::inside && first_close < 0) first_close = pos;
      if (state != quote_state::outside) continue;
    }
    if (!at_end && c == '=') {
      key_start = item_start;
      key_end = pos;
      while (key_start < key_end && blank(p[key_start])) key_start++;
      while (key_end > key_start && blank(p[key_end - 1])) key_end--;
      value_start = pos + 1;
      first_close = -1;
      escapes = false;
    } else if (at_end || c == sep) {
      for (int i = 0; i < count && i < 64; i++) {
        if ((found >> i) & 1 || !key_is(*names[i])) continue;
        // Trimmed and unquoted by position, so that the value is cut from
        // the list once: a Digest answer's values are read here.
        int a = value_start;
        int b = pos;
        while (a < b && blank(p[a])) a++;
        while (b > a && blank(p[b - 1])) b--;
        if (a < b && p[a] == '"') {
          // As unquote_string: without a backslash before the closing
          // quote (or the end) the bytes in between as they stand. The
          // quote at a opened the first quoted string after the "=".
          int close = a + 1;
          if (!escapes) close = first_close >= 0 && first_close < b ? first_close : b;
          else while (close < b && p[close] != '"' && p[close] != '\\') close++;
          if (close >= b || p[close] == '"') assign_substr(values[i], list, a + 1, close - a - 1);
          else values[i] = unquote_string(list.substr(a, b - a));
        } else {
          assign_substr(values[i], list, a, b - a);
        }
        found |= uint64_t(1) << i;
      }
      item_start = pos + 1;
      first_close = -1;
      escapes = false;
    }
  }
}

str get_list_item(const str& list, int index, char separator) {
  if (index < 0) return str();
  const int n = list.length();
  const unsigned char* p = list.bytes();
  const unsigned char sep = static_cast<unsigned char>(separator);
  quote_state state = quote_state::outside;
  int item = 0;
  int item_start = 0;
  for (int pos = 0; pos <= n; pos++) {
    bool at_end = pos == n;
    if (!at_end) {
      state = quote_state_step(state, p[pos]);
      if (state != quote_state::outside || p[pos] != sep) continue;
    }
    if (item == index) return list.substr(item_start, pos - item_start).trim(trim_set());
    item++;
    item_start = pos + 1;
  }
  return str();
}

str ascii_lower(const str& text) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  int i = 0;
  while (i < n && !(p[i] >= 'A' && p[i] <= 'Z')) i++;
  if (i == n) return text;  // nothing to change: share the bytes
  str out;
  out.reserve(n);
  for (i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    out.append_char(static_cast<char>(c));
  }
  return out;
}
