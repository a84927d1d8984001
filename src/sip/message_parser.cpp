// The SIP message parser: received text into the fields of a sip_message.
//
// Lenient: it never refuses a text and never logs; what it cannot recognise
// ends up as empty fields or ordinary headers, and the dispatch decides. It
// never reads outside the text: every cut is a slice of the received text
// (no bytes copied), and lengths read from the text are checked against what
// is really there.
//
// Lines, header lines and Content-Length are read with the same functions as
// the stream framing (net/framing.h), so the two never disagree on where a
// message ends. A numeric field out of its range is not wrapped: the field
// reads 0 and `malformed` names the fault, for the dispatch to refuse.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/str_slice.h"
#include "core/str_constant.h"
#include "net/framing.h"
#include "sip/message.h"
#include "net/sip/text_helpers.h"
#include "sip/header_name_key.h"

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

// A Content-Length value: blanks, an optional sign, decimal digits. Values
// beyond the 32-bit range saturate instead of wrapping, so a huge length
// cannot turn into a small one.
int64_t read_length(const unsigned char* p, int n) {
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

// Where word k of [p, p + n) starts, words being separated by runs of
// blanks (" " only), as str::word reads them; -1 when there is none.
int blank_word_start(const unsigned char* p, int n, int k) {
  int i = 0;
  while (i < n && p[i] == ' ') i++;
  for (; k > 0; k--) {
    while (i < n && p[i] != ' ') i++;
    while (i < n && p[i] == ' ') i++;
    if (i >= n) return -1;
  }
  return i < n ? i : -1;
}

int blank_word_end(const unsigned char* p, int n, int i) {
  while (i < n && p[i] != ' ') i++;
  return i;
}

}  // namespace

namespace {

// The bytes that end a run of plain bytes in a Via value outside quotes.
struct via_stop_table {
  bool stops[256] = {};
  constexpr via_stop_table() {
    stops[static_cast<unsigned char>('"')] = true;
    stops[static_cast<unsigned char>('\\')] = true;
    stops[static_cast<unsigned char>(',')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return stops[c]; }
};
constexpr via_stop_table via_outside_stops;

// Whether one of the 8 bytes of word is c (exact: the borrow of the
// subtraction only ever marks bytes above a byte that is c).
inline bool word_has_byte(uint64_t word, unsigned char c) {
  const uint64_t v = word ^ (0x0101010101010101ULL * c);
  return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

// Where from `pos` on the first byte of [p, p + n) that is a stop of the
// Via reading lies: outside quotes a quote, backslash or comma, inside
// quotes a quote or backslash; n when none. Eight bytes are looked at a
// time until a word holds one, then the bytes of that word one by one.
int next_via_stop(const unsigned char* p, int n, int pos, bool outside) {
  while (pos + 8 <= n) {
    uint64_t word;
    memcpy(&word, p + pos, 8);
    if (word_has_byte(word, '"') || word_has_byte(word, '\\') || (outside && word_has_byte(word, ',')))
      break;
    pos += 8;
  }
  if (outside) {
    while (pos < n && !via_outside_stops[p[pos]]) pos++;
  } else {
    while (pos < n && p[pos] != '"' && p[pos] != '\\') pos++;
  }
  return pos;
}

// Items end only at commas: a value without one (nearly every Via and
// address header) is one item, whatever quotes it holds, found without a
// walk over its bytes. False when the value has a comma; else true, with
// the item (if not blank) in item.
bool single_list_item(const str& value, str& item) {
  const int n = value.length();
  const unsigned char* p = value.bytes();
  if (n != 0 && memchr(p, ',', static_cast<size_t>(n))) return false;
  int from = 0;
  int to = n;
  trim_line_blanks(p, from, to);
  if (from < to) item = from == 0 && to == n ? value : value.substr(from, to - from);
  return true;
}

// The line blanks (blank, tab, CR, LF) that a header's name and value are
// trimmed of.
struct line_blank_table {
  bool blank[256] = {};
  constexpr line_blank_table() {
    blank[static_cast<unsigned char>(' ')] = true;
    blank[static_cast<unsigned char>('\t')] = true;
    blank[static_cast<unsigned char>('\r')] = true;
    blank[static_cast<unsigned char>('\n')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return blank[c]; }
};
constexpr line_blank_table line_blanks;

// Where the line from `from` ends (its first CR or LF, n when there is
// none) and where its first colon lies before that (-1 when none), found in
// one pass over its bytes: sixteen at a time while as many stand before n,
// then one by one.
int plain_line_scan(const unsigned char* p, int from, int n, int& colon) {
  int i = from;
  colon = -1;
#if defined(__SSE2__)
  const __m128i colon_byte = _mm_set1_epi8(':');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned breaks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
    if (colon < 0) {
      // Only a colon before the block's first line end counts.
      unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, colon_byte)));
      if (breaks != 0) colons &= (breaks & (0u - breaks)) - 1;
      if (colons != 0) colon = i + __builtin_ctz(colons);
    }
    if (breaks != 0) return i + __builtin_ctz(breaks);
  }
#endif
  for (; i < n; i++) {
    const unsigned char c = p[i];
    if (c == '\r' || c == '\n') return i;
    if (c == ':' && colon < 0) colon = i;
  }
  return n;
}

}  // namespace

void parse_via_list(std::vector<str>& list, const str& value) {
  if (str item; single_list_item(value, item)) {
    if (!item.is_empty()) list.push_back(std::move(item));
    return;
  }
  const int n = value.length();
  const unsigned char* p = value.bytes();
  quote_state state = quote_state::outside;
  int item_start = 0;
  for (int pos = 0; pos <= n; pos++) {
    // Bytes that neither change the quoting nor end an item are passed
    // over in one go.
    if (state == quote_state::outside) pos = next_via_stop(p, n, pos, true);
    else if (state == quote_state::inside) pos = next_via_stop(p, n, pos, false);
    if (pos < n) {
      state = quote_state_step(state, p[pos]);
      if (state != quote_state::outside || p[pos] != ',') continue;
    }
    int from = item_start;
    int to = pos;
    trim_line_blanks(p, from, to);
    // The first empty item ends the list.
    if (from == to) return;
    list.push_back(value.substr(from, to - from));
    item_start = pos + 1;
  }
}

void parse_name_addr_list(std::vector<name_addr>& list, const str& value) {
  if (str item; single_list_item(value, item)) {
    if (!item.is_empty()) list.emplace_back(item);
    return;
  }
  const int n = value.length();
  const unsigned char* p = value.bytes();
  bool in_quotes = false;
  bool in_angle = false;
  int piece_start = 0;
  for (int pos = 0; pos <= n; pos++) {
    if (pos < n) {
      unsigned char c = p[pos];
      if (in_quotes) {
        // A backslash takes the next byte whatever it is, so an escaped
        // backslash before the closing quote does not hide the quote.
        if (c == '\\') pos++;
        else if (c == '"') in_quotes = false;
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
    int from = piece_start;
    int to = pos;
    trim_line_blanks(p, from, to);
    if (from < to) list.emplace_back(value.substr(from, to - from));
    piece_start = pos + 1;
  }
}

namespace {

// The headers kept in typed fields, by their full and compact names (ASCII
// letters in any case). A name is compared only with the names of its own
// length: every header of every message received is looked up here.
enum class typed_header {
  none,
  from,
  to,
  call_id,
  cseq,
  content_type,
  content_length,
  contact,
  expires,
  route,
  record_route,
  path,
  history_info,
  via,
  max_forwards,
};

struct typed_name {
  const char* name;
  int length;
  typed_header kind;
};

constexpr typed_name typed_names[] = {
    {"From", 4, typed_header::from},
    {"f", 1, typed_header::from},
    {"To", 2, typed_header::to},
    {"t", 1, typed_header::to},
    {"Call-Id", 7, typed_header::call_id},
    {"i", 1, typed_header::call_id},
    {"CSeq", 4, typed_header::cseq},
    {"Content-Type", 12, typed_header::content_type},
    {"c", 1, typed_header::content_type},
    {"Content-Length", 14, typed_header::content_length},
    {"l", 1, typed_header::content_length},
    {"Contact", 7, typed_header::contact},
    {"m", 1, typed_header::contact},
    {"Expires", 7, typed_header::expires},
    {"Route", 5, typed_header::route},
    {"Record-Route", 12, typed_header::record_route},
    {"path", 4, typed_header::path},
    {"History-Info", 12, typed_header::history_info},
    {"Via", 3, typed_header::via},
    {"v", 1, typed_header::via},
    {"Max-Forwards", 12, typed_header::max_forwards},
};

constexpr bool typed_lengths_match() {
  for (const typed_name& typed : typed_names)
    if (std::char_traits<char>::length(typed.name) != static_cast<size_t>(typed.length)) return false;
  return true;
}
static_assert(typed_lengths_match(), "each typed header name with its length");

// The typed names by their length and first letter (lowered): a name is
// compared only with the one or two of its own length and first letter,
// and then a word at a time.
constexpr int typed_count = sizeof typed_names / sizeof typed_names[0];
constexpr int typed_max_length = 14;

struct typed_index {
  // Each place holds up to two entries, each the name's index plus one
  // (0: none).
  unsigned char slots[typed_max_length + 1][26][2] = {};
  header_name_key keys[typed_count] = {};
  bool fits = true;  // no place holds more than two names
  constexpr typed_index() {
    for (int i = 0; i < typed_count; i++) {
      keys[i] = make_header_name_key(typed_names[i].name);
      const int letter = (typed_names[i].name[0] | 0x20) - 'a';
      unsigned char* slot = slots[typed_names[i].length][letter];
      if (slot[0] == 0) slot[0] = static_cast<unsigned char>(i + 1);
      else if (slot[1] == 0) slot[1] = static_cast<unsigned char>(i + 1);
      else fits = false;
    }
  }
};
constexpr typed_index typed_lookup;
static_assert(typed_lookup.fits, "at most two typed names of one length and first letter");

// The single-valued headers the entry check counts, in the order of its
// fault texts ("Multiple Call-ID Values"...): Call-ID, CSeq, From, To,
// Max-Forwards; -1 for any other header. A table by kind (max_forwards is
// the last one): every header line of every message received is counted.
struct single_table {
  int8_t of[static_cast<int>(typed_header::max_forwards) + 1] = {};
  constexpr single_table() {
    for (int8_t& index : of) index = -1;
    of[static_cast<int>(typed_header::call_id)] = 0;
    of[static_cast<int>(typed_header::cseq)] = 1;
    of[static_cast<int>(typed_header::from)] = 2;
    of[static_cast<int>(typed_header::to)] = 3;
    of[static_cast<int>(typed_header::max_forwards)] = 4;
  }
};
constexpr single_table single_indexes;

int single_index(typed_header kind) { return single_indexes.of[static_cast<int>(kind)]; }

// Inline: every header line of every message received is looked up here,
// and most names are typed (the first of their place matches).
[[gnu::always_inline]] inline typed_header typed_header_of(const unsigned char* name, int length) {
  if (length == 0 || length > typed_max_length) return typed_header::none;
  const unsigned first = static_cast<unsigned>((name[0] | 0x20) - 'a');
  if (first >= 26) return typed_header::none;
  const unsigned char* slot = typed_lookup.slots[length][first];
  if (slot[0] == 0) return typed_header::none;
  if (header_name_matches(name, length, typed_lookup.keys[slot[0] - 1])) return typed_names[slot[0] - 1].kind;
  if (slot[1] != 0 && header_name_matches(name, length, typed_lookup.keys[slot[1] - 1]))
    return typed_names[slot[1] - 1].kind;
  return typed_header::none;
}

}  // namespace

void sip_message::store_header(const str& name, const str& value) {
  if (store_known_header(name.bytes(), name.length(), value) || name.is_empty()) return;
  // Room for the usual handful at once: every header moved by a growth
  // would leave and join its ring again.
  if (headers.capacity() == 0) headers.reserve(4);
  headers.emplace_back(name, value);
}

bool sip_message::store_known_header(const unsigned char* name, int n, const str& value) {
  return store_typed_header(static_cast<int>(typed_header_of(name, n)), value);
}

bool sip_message::store_typed_header(int kind, const str& value) {
  switch (static_cast<typed_header>(kind)) {
    case typed_header::none:
      return false;
    case typed_header::from:
      from.assign(value);
      break;
    case typed_header::to:
      to.assign(value);
      break;
    case typed_header::call_id:
      call_id = value;
      break;
    case typed_header::cseq:
      store_cseq(value, 0, value.length());
      break;
    case typed_header::content_type:
      content_type = value;
      break;
    case typed_header::content_length:
      // not held: computed when written
      break;
    case typed_header::contact:
      parse_name_addr_list(contact, value);
      break;
    case typed_header::expires: {
      expires = value;
      // Expires is delta-seconds; an old-style date is left to its reader,
      // but a number must fit 32 bits.
      uint64_t seconds = 0;
      if (value.length() > 0 && value.at(0) >= '0' && value.at(0) <= '9' &&
          !read_sip_number(value, 0xFFFFFFFF, seconds))
        note_malformed("Invalid Expires");
      break;
    }
    case typed_header::route:
      parse_name_addr_list(route, value);
      break;
    case typed_header::record_route:
      parse_name_addr_list(record_route, value);
      break;
    case typed_header::path:
      parse_name_addr_list(path, value);
      break;
    case typed_header::history_info:
      parse_name_addr_list(history_info, value);
      break;
    case typed_header::via:
      parse_via_list(via, value);
      break;
    case typed_header::max_forwards: {
      uint64_t hops = 0;
      if (read_sip_number(value, 255, hops)) {
        max_forwards = static_cast<int32_t>(hops);
      } else {
        max_forwards = 0;
        note_malformed("Invalid Max-Forwards");
      }
      break;
    }
  }
  return true;
}

void sip_message::store_cseq(const str& line, int from, int n) {
  // RFC 3261 section 8.1.1.5: the sequence number is below 2^31. The
  // number and the method are the first two words of [from, from + n) (as
  // value.word(k, " ") reads them), found in one walk and read in place.
  uint64_t number = 0;
  const unsigned char* p = line.bytes() + from;
  const int first = blank_word_start(p, n, 0);
  const int first_end = first >= 0 ? blank_word_end(p, n, first) : 0;
  if (first >= 0 && read_sip_number_bytes(p + first, first_end - first, 0x7FFFFFFF, number)) {
    cseq = static_cast<uint32_t>(number);
  } else {
    cseq = 0;
    note_malformed("Invalid CSeq");
  }
  int second = first_end;
  while (second < n && p[second] == ' ') second++;
  if (first >= 0 && second < n) assign_substr(cseq_method, line, from + second, blank_word_end(p, n, second) - second);
  else cseq_method.clear();
}

void sip_message::note_malformed(const char* fault) {
  if (malformed.is_empty()) malformed = str(fault);
}

void sip_message::parse() {
  if (text.is_empty()) return;
  // Every cut below is a slice of the text, which the parse never changes:
  // it is read where it is held, without a copy of its own.
  const str& t = text;

  int headers_start = 0;
  const int start_length = sip_line_end(t, 0, headers_start);
  // The first three words of the start line (as text.word(k, " ") reads
  // them), found in one walk over the line.
  int word_from[3];
  int word_to[3];
  int words = 0;
  uint8_t start_facts = 0;
  {
    const unsigned char* p = t.bytes();
    int i = 0;
    while (words < 3) {
      while (i < start_length && p[i] == ' ') i++;
      if (i >= start_length) break;
      word_from[words] = i;
      // A word runs to the next blank: the Request-URI is long.
      const void* blank = memchr(p + i, ' ', static_cast<size_t>(start_length - i));
      i = blank ? static_cast<int>(static_cast<const unsigned char*>(blank) - p) : start_length;
      word_to[words++] = i;
    }
    // The entry check refuses a start line of four words or more (blanks
    // and tabs between them, leading blanks and line ends passed over).
    // A line that opens with none of those and holds no tab reads alike
    // both ways: its fourth word is told here, the walk being at the end
    // of the third.
    if (start_length > 0 && p[0] != ' ' && !memchr(p, '\t', static_cast<size_t>(start_length))) {
      while (i < start_length && p[i] == ' ') i++;
      start_facts = words == 3 && i < start_length ? start_line_read | start_line_fourth_word : start_line_read;
    }
  }
  auto assign_word = [&](str& part, int k) {
    if (k < words) assign_substr(part, t, word_from[k], word_to[k] - word_from[k]);
    else part.clear();
  };
  assign_word(method, 0);
  is_request = method != sip_names::sip_version;
  // The second word is read where it stands: the Request-URI takes its
  // place, a status code is read over its bytes.
  const int second_from = words > 1 ? word_from[1] : 0;
  const int second_length = words > 1 ? word_to[1] - word_from[1] : 0;
  if (is_request) {
    status = 0;
    request_uri.assign(t, second_from, second_length);
    assign_word(version, 2);
  } else {
    uint64_t code = 0;
    if (read_sip_number_bytes(t.bytes() + second_from, second_length, 699, code) && code >= 100) {
      status = static_cast<int32_t>(code);
    } else {
      status = 0;
      note_malformed("Invalid status code");
    }
    // reason = start.words_from(2, " \t\r\n").trim(" \t\r\n"), cut
    // from the text without the two values made on the way.
    const unsigned char* p = t.bytes();
    auto separator = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    int at = 0;
    while (at < start_length && separator(p[at])) at++;
    for (int k = 0; k < 2 && at < start_length; k++) {
      while (at < start_length && !separator(p[at])) at++;
      while (at < start_length && separator(p[at])) at++;
    }
    int end = start_length;
    while (end > at && separator(p[end - 1])) end--;
    if (at < end) assign_substr(reason, t, at, end - at);
    else reason.clear();
  }

  sip_content_length length;
  int64_t body_length = 0;
  // The entry check's framing faults, told on the way (see framing_facts):
  // the start line ends with CR LF, and no header line opens with a colon.
  bool plain = start_length < t.length() && headers_start == start_length + 2;
  int single_seen[5] = {};
  int first_repeat = 0;
  // Each line is read as a place in the text (or in the line the reader
  // joined), and a typed header's value goes from there straight into its
  // field: only the addresses and the lists of several items are cut as a
  // value first. Kept across the lines, that value then moves its view
  // within the text instead of leaving and joining its ring.
  str value;
  auto cut_value = [&](const str& line_text, int from, int n) -> const str& {
    assign_substr(value, line_text, from, n);
    return value;
  };
  // An address list as parse_name_addr_list reads the value: one address
  // (no comma: nearly every Contact and Route) is made straight from its
  // place in the line.
  auto take_addresses = [&](std::vector<name_addr>& list, const str& line_text, const unsigned char* p, int vf,
                            int vn) {
    if (vn == 0) return;
    if (memchr(p + vf, ',', static_cast<size_t>(vn))) {
      parse_name_addr_list(list, cut_value(line_text, vf, vn));
      return;
    }
    int item_from = vf;
    int item_to = vf + vn;
    trim_line_blanks(p, item_from, item_to);
    if (item_from < item_to) list.emplace_back(line_text.substr(item_from, item_to - item_from));
  };
  auto take_line = [&](const str& line_text, const unsigned char* p, const sip_header_parts& parts)
                       __attribute__((always_inline)) {
    const int name_length = parts.name_to - parts.name_from;
    if (name_length == 0) return;
    const int vf = parts.value_from;
    const int vn = parts.has_value ? parts.value_to - parts.value_from : 0;
    const typed_header kind = typed_header_of(p + parts.name_from, name_length);
    if (kind == typed_header::content_length) {
      const unsigned char* value_bytes = p + vf;
      uint64_t number = 0;
      const bool read = read_sip_number_bytes(value_bytes, vn, 0xFFFFFFFFull, number);
      length.add_read(read, number);
      // The body is cut at the last value, as ever; a message whose
      // lengths are invalid or disagree is marked and refused anyway. A
      // value of digits alone (nearly every one) reads as read_length
      // reads it, saturated at INT_MAX, without a second walk.
      body_length = read ? (number < uint64_t(INT_MAX) ? int64_t(number) : int64_t(INT_MAX))
                         : read_length(value_bytes, vn);
      return;
    }
    if (parts.has_colon) {
      const int single = single_index(kind);
      if (single >= 0 && ++single_seen[single] == 2 && first_repeat == 0) first_repeat = single + 1;
    }
    // Each case stores as store_typed_header stores the value cut from
    // [vf, vf + vn).
    switch (kind) {
      case typed_header::none:
        if (headers.capacity() == 0) headers.reserve(4);
        headers.emplace_back(line_text.substr(parts.name_from, name_length),
                             vn > 0 ? line_text.substr(vf, vn) : str());
        return;
      case typed_header::from:
        from.assign(cut_value(line_text, vf, vn));
        return;
      case typed_header::to:
        to.assign(cut_value(line_text, vf, vn));
        return;
      case typed_header::call_id:
        assign_substr(call_id, line_text, vf, vn);
        return;
      case typed_header::cseq:
        store_cseq(line_text, vf, vn);
        return;
      case typed_header::content_type:
        assign_substr(content_type, line_text, vf, vn);
        return;
      case typed_header::content_length:
        return;
      case typed_header::expires: {
        assign_substr(expires, line_text, vf, vn);
        uint64_t seconds = 0;
        if (vn > 0 && p[vf] >= '0' && p[vf] <= '9' && !read_sip_number_bytes(p + vf, vn, 0xFFFFFFFF, seconds))
          note_malformed("Invalid Expires");
        return;
      }
      case typed_header::via: {
        // One item (no comma: nearly every Via) is cut straight into the
        // list.
        if (vn == 0) return;
        if (memchr(p + vf, ',', static_cast<size_t>(vn))) {
          parse_via_list(via, cut_value(line_text, vf, vn));
          return;
        }
        int item_from = vf;
        int item_to = vf + vn;
        trim_line_blanks(p, item_from, item_to);
        if (item_from < item_to) assign_substr(via.emplace_back(), line_text, item_from, item_to - item_from);
        return;
      }
      case typed_header::max_forwards: {
        uint64_t hops = 0;
        if (read_sip_number_bytes(p + vf, vn, 255, hops)) {
          max_forwards = static_cast<int32_t>(hops);
        } else {
          max_forwards = 0;
          note_malformed("Invalid Max-Forwards");
        }
        return;
      }
      case typed_header::contact:
        take_addresses(contact, line_text, p, vf, vn);
        return;
      case typed_header::route:
        take_addresses(route, line_text, p, vf, vn);
        return;
      case typed_header::record_route:
        take_addresses(record_route, line_text, p, vf, vn);
        return;
      case typed_header::path:
        take_addresses(path, line_text, p, vf, vn);
        return;
      case typed_header::history_info:
        take_addresses(history_info, line_text, p, vf, vn);
        return;
    }
  };

  // The plain lines first, cut here in one pass over their bytes: a line
  // that ends with CR LF, opens with neither a blank, a tab nor a colon and
  // is not continued on the next line is the line the framing's reader
  // hands out, its name and value where split_sip_header_at finds them.
  // From the first other line on (nearly never), the reader reads the rest
  // from that line's start; a block of plain lines the reader would read
  // ends here too, at its empty line.
  const unsigned char* text_bytes = t.bytes();
  const int text_length = t.length();
  int pos = headers_start;
  bool ended_here = false;
  int body_from = 0;
  sip_header_parts parts;
  while (pos < text_length) {
    int colon = -1;
    const int end = plain_line_scan(text_bytes, pos, text_length, colon);
    if (end + 1 >= text_length || text_bytes[end] != '\r' || text_bytes[end + 1] != '\n') break;
    if (end == pos) {
      ended_here = true;
      body_from = end + 2;
      break;
    }
    const unsigned char first = text_bytes[pos];
    if (first == ' ' || first == '\t' || first == ':') break;
    const int next = end + 2;
    if (next < text_length && (text_bytes[next] == ' ' || text_bytes[next] == '\t')) break;
    // The parts as set_sip_header_parts trims them; the name opens the
    // line with a byte that is no line blank, so only its end is trimmed,
    // and the walk stops at that byte without a bound. Nor does the run of
    // colons after the name need one: the line's CR ends it.
    int name_to = colon < 0 ? end : colon;
    while (line_blanks[text_bytes[name_to - 1]]) name_to--;
    int value_from = colon < 0 ? end : colon + 1;
    while (text_bytes[value_from] == ':') value_from++;
    parts.has_value = value_from < end;
    int value_to = end;
    while (value_from < value_to && line_blanks[text_bytes[value_from]]) value_from++;
    while (value_to > value_from && line_blanks[text_bytes[value_to - 1]]) value_to--;
    parts.has_name = true;
    parts.has_colon = colon >= 0;
    parts.name_from = pos;
    parts.name_to = name_to;
    parts.value_from = value_from;
    parts.value_to = value_to;
    take_line(t, text_bytes, parts);
    pos = next;
  }
  sip_header_reader reader(t, pos);
  if (!ended_here) {
    const str* line_text = nullptr;
    int line_from = 0;
    int line_to = 0;
    while (reader.next_span(line_text, line_from, line_to)) {
      const unsigned char* p = line_text->bytes();
      if (p[line_from] == ':') plain = false;
      split_sip_header_at(p, line_from, line_to, parts);
      if (!parts.has_name) continue;  // nothing to keep
      take_line(*line_text, p, parts);
    }
  }
  const bool block_ended = ended_here || reader.block_ended();
  const int body_start = ended_here ? body_from : reader.body_start();
  if (length.invalid) note_malformed(length.count > 1 ? "Conflicting Content-Length" : "Invalid Content-Length");
  if (plain && (ended_here || reader.plain_lines()) && block_ended && !length.invalid) {
    uint8_t facts = static_cast<uint8_t>(framing_read | (first_repeat << framing_repeat_shift) | start_facts);
    if (length.count > 0 && static_cast<int64_t>(length.value) > int64_t(t.length()) - body_start)
      facts |= framing_length_beyond;
    framing_facts = facts;
  }
  // A tag is a token (RFC 3261 section 25.1); one that is not cannot be
  // written back faithfully, so the message is refused instead.
  if (!from.tag_is_token() || !to.tag_is_token()) note_malformed("Invalid tag");
  // A URI holding ">" is what an unterminated quoted name leaves: the
  // address cannot be written back as it came. Told over the URI's place
  // in the address: an address only compared, copied and printed again
  // (most of them) then never builds its URI.
  if (from.uri_text_contains('>')) note_malformed("Invalid From");
  if (to.uri_text_contains('>')) note_malformed("Invalid To");

  str body = block_ended ? t.substr_from(body_start) : str();
  // RFC 3261 section 18.3: without Content-Length the body runs to the end
  // of the message (the text is always exactly one message).
  if (length.count == 0) body_length = body.length();
  if (body_length < 1) {
    bodies.clear();
    return;
  }
  if (body_length < body.length()) body = body.left(static_cast<int>(body_length));
  body_text = body;
  parse_body(body);
}

namespace {

struct part_span {
  int start;
  int end;
};

// The line end just before position at (CR LF, CR or LF), 0 when none.
int line_end_before(const unsigned char* p, int at, int floor) {
  if (at - 1 < floor) return 0;
  if (p[at - 1] == '\n') return (at - 2 >= floor && p[at - 2] == '\r') ? 2 : 1;
  return p[at - 1] == '\r' ? 1 : 0;
}

// The parts of a multipart body (RFC 2046 section 5.1.1): a delimiter is
// "--" and the boundary at the start of the body or of a line, followed by
// blanks and a line end; "--" after it closes the body. The line end before
// a delimiter belongs to the delimiter, not to the part, so a part is taken
// exactly as its writer put it. The preamble and the epilogue are no parts;
// a body that is not closed ends its last part at its end. Empty parts carry
// nothing and are skipped.
std::vector<part_span> split_multipart(const str& body, const str& boundary) {
  std::vector<part_span> parts;
  str delimiter("--");
  delimiter.append(boundary);
  const unsigned char* p = body.bytes();
  const int n = body.length();
  const int dn = delimiter.length();
  int part_start = -1;
  int from = 0;
  while (from < n) {
    int at = body.substr_from(from).find(delimiter);
    if (at < 0) break;
    at += from;
    from = at + 1;
    const int before = line_end_before(p, at, part_start < 0 ? 0 : part_start);
    if (at > 0 && before == 0 && !(part_start >= 0 && at == part_start)) continue;
    int after = at + dn;
    const bool closing = after + 1 < n && p[after] == '-' && p[after + 1] == '-';
    if (!closing) {
      while (after < n && (p[after] == ' ' || p[after] == '\t')) after++;
      if (after < n && p[after] != '\r' && p[after] != '\n') continue;  // a longer word, not this boundary
    }
    if (part_start >= 0) {
      const int part_end = at - before < part_start ? part_start : at - before;
      if (part_end > part_start) parts.push_back({part_start, part_end});
    }
    if (closing) return parts;
    int next = n;
    sip_line_end(body, after, next);
    part_start = next;
    from = next;
  }
  if (part_start >= 0 && part_start < n) parts.push_back({part_start, n});
  return parts;
}

}  // namespace

namespace {

enum class body_kind { multipart, sdp, other };

bool is_trimmed_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether [p, p + n) is lower, ASCII letters in any case.
bool ascii_equals_nocase(const unsigned char* p, int n, const char* lower) {
  int i = 0;
  for (; i < n && lower[i]; i++) {
    unsigned char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  return i == n && !lower[i];
}

// What a body of this Content-Type is, read as sip_media_type reads it: the
// type before any ";", lowered, blanks around dropped; a top-level type
// before its "/", blanks around dropped. A value of ASCII bytes only (every
// usual one) is read over its bytes, since lowering touches only its letters;
// any other is lowered as text.
body_kind body_kind_of(const str& content_type) {
  const unsigned char* p = content_type.bytes();
  const int n = content_type.length();
  bool ascii = true;
  int semi = n;
  for (int i = 0; i < n; i++) {
    if (p[i] >= 0x80) ascii = false;
    if (p[i] == ';' && semi == n) semi = i;
  }
  if (!ascii) {
    str media_type = sip_media_type(content_type);
    int slash = media_type.find_char('/');
    str top = (slash < 0 ? media_type : media_type.left(slash)).trim(trim_set());
    if (top == "multipart") return body_kind::multipart;
    return media_type == "application/sdp" ? body_kind::sdp : body_kind::other;
  }
  int a = 0, b = semi;
  while (a < b && is_trimmed_blank(p[a])) a++;
  while (b > a && is_trimmed_blank(p[b - 1])) b--;
  int top_end = a;
  while (top_end < b && p[top_end] != '/') top_end++;
  int top_start = a;
  while (top_start < top_end && is_trimmed_blank(p[top_start])) top_start++;
  while (top_end > top_start && is_trimmed_blank(p[top_end - 1])) top_end--;
  if (ascii_equals_nocase(p + top_start, top_end - top_start, "multipart")) return body_kind::multipart;
  return ascii_equals_nocase(p + a, b - a, "application/sdp") ? body_kind::sdp : body_kind::other;
}

}  // namespace

void sip_message::parse_body(const str& body) {
  const body_kind kind = body_kind_of(content_type);
  if (kind == body_kind::multipart) {
    // Kept so that an unchanged body is written back byte for byte.
    received_multipart_type = content_type;
    received_multipart_parts = 0;
    int semi = content_type.find_char(';');
    str params = semi < 0 ? str() : content_type.substr_from(semi + 1).trim(trim_set());
    str mime_boundary = get_list_param(params, str("boundary"), ';').trim(trim_set());
    // RFC 2046 allows 1 to 70 characters; anything else is no usable
    // boundary, and no parts are taken.
    if (mime_boundary.is_empty() || mime_boundary.length() > 70) return;
    boundary = mime_boundary;
    for (const part_span& span : split_multipart(body, mime_boundary)) {
      const str part = body.substr(span.start, span.end - span.start);
      // Part headers end at an empty line; a part without one is all body.
      sip_header_reader reader(part, 0);
      str part_type;
      str line;
      while (reader.next(line)) {
        int colon = line.find_char(':');
        if (colon < 0) continue;
        if (line.left(colon).trim(trim_set()) == "Content-Type")
          part_type = line.substr_from(colon + 1).trim(trim_set());
      }
      if (!reader.block_ended()) part_type = str();
      str part_body = reader.block_ended() ? part.substr_from(reader.body_start()) : part;
      if (sip_media_type(part_type) == "application/sdp") bodies.emplace_back(sdp_record(part_body));
      else bodies.emplace_back(part_body, part_type);
      sip_body& added = bodies.back();
      added.received = part;
      added.received_text = part_body;
      added.received_type = added.content_type;
      received_multipart_parts++;
    }
    return;
  }
  if (kind == body_kind::sdp) {
    // Parsed where it is kept, without a record made aside and moved in.
    sip_body& added = bodies.emplace_back();
    added.content_type = str_constant<"application/sdp">();
    added.sdp.emplace_back(body);
    return;
  }
  bodies.emplace_back(body, content_type);
}
