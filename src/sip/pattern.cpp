#include "sip/pattern.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "core/format.h"
#include "core/log.h"

namespace {

// Marked text: every subject byte becomes (tag 0, byte); the start mark is
// (1, 0) and the end mark (1, 1). Anchors match the marks, other atoms only
// tag-0 pairs. A pair is held as tag * 256 + byte.
constexpr uint16_t start_mark = 0x100;
constexpr uint16_t end_mark = 0x101;

bool is_mark(uint16_t pair) { return pair >= 0x100; }

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

struct matcher {
  std::vector<uint16_t> marked;
  bool ignore_case = false;
  pattern_context ctx;
  long steps = 0;
  bool given_up = false;

  explicit matcher(const str& subject, bool ic) : ignore_case(ic) {
    const int n = subject.length();
    const unsigned char* p = subject.bytes();
    marked.reserve(n + 2);
    marked.push_back(start_mark);
    for (int i = 0; i < n; i++) marked.push_back(p[i]);
    marked.push_back(end_mark);
  }

  int end() const { return static_cast<int>(marked.size()); }

  str plain(int from, int count) const {
    str out;
    for (int i = from; i < from + count; i++)
      if (!is_mark(marked[i])) out.append_char(static_cast<char>(marked[i] & 0xff));
    return out;
  }

  // Spends one step; false once the budget is gone.
  bool step() {
    if (given_up) return false;
    if (++steps > pattern_max_steps) given_up = true;
    return !given_up;
  }

  bool same_char(unsigned char atom, unsigned char byte) const {
    if (atom == byte) return true;
    return ignore_case && fold(atom) == fold(byte);
  }

  bool class_has(const char* body, int n, unsigned char byte) const;
  int match_atom(const char* atom, int atom_len, int pos, int depth);
  int match_alternatives(int pos, const char* p, int n, int depth);
  int match_sequence(int pos, const char* p, int n, int depth);
};

// Class body: an optional leading "^" negates; each backslash is removed and
// the byte after it taken literally (before ranges are found, so an escaped
// "-" still forms a range); "a-z" is a range compared as signed bytes.
bool matcher::class_has(const char* body, int n, unsigned char byte) const {
  bool negate = n > 0 && body[0] == '^';
  int i = negate ? 1 : 0;
  char members[256];
  int count = 0;
  for (; i < n && count < 256; i++) {
    if (body[i] == '\\' && i + 1 < n) i++;
    members[count++] = body[i];
  }
  signed char b = static_cast<signed char>(ignore_case ? fold(byte) : byte);
  bool found = false;
  for (int k = 0; k < count && !found; k++) {
    signed char lo = static_cast<signed char>(ignore_case ? fold(members[k]) : members[k]);
    if (k + 2 < count && members[k + 1] == '-') {
      signed char hi = static_cast<signed char>(ignore_case ? fold(members[k + 2]) : members[k + 2]);
      if (b >= lo && b <= hi) found = true;
      k += 2;
    } else if (b == lo) {
      found = true;
    }
  }
  return found != negate;
}

// Pairs consumed by one match of the atom at pos; 0 when it fails.
int matcher::match_atom(const char* atom, int atom_len, int pos, int depth) {
  if (pos >= end()) return 0;
  uint16_t pair = marked[pos];
  unsigned char byte = static_cast<unsigned char>(pair & 0xff);
  switch (atom[0]) {
    case '[': {
      if (is_mark(pair)) return 0;
      return class_has(atom + 1, atom_len - 2, byte) ? 1 : 0;
    }
    case '(': {
      int n = ctx.counter++;
      int r = match_alternatives(pos, atom + 1, atom_len - 2, depth + 1);
      if (r > 0) {
        if (n <= 9) ctx.groups[n] = plain(pos, r);
        return r;
      }
      ctx.counter = n;
      return 0;
    }
    case '\\':
      return (!is_mark(pair) && byte == static_cast<unsigned char>(atom[1])) ? 1 : 0;
    default: {
      unsigned char a = static_cast<unsigned char>(atom[0]);
      if (!is_mark(pair) && (a == '.' || same_char(a, byte))) return 1;
      if (a == '^' && pair == start_mark) return 1;
      if (a == '$' && pair == end_mark) return 1;
      return 0;
    }
  }
}

void read_quantifier(const char* q, int qn, int& least, int& most) {
  least = most = 1;
  if (qn == 0) return;
  switch (q[0]) {
    case '*': least = 0; most = INT_MAX; return;
    case '+': least = 1; most = INT_MAX; return;
    case '?': least = 0; most = 1; return;
    case '{': {
      str inner(reinterpret_cast<const unsigned char*>(q + 1), qn - 2);
      int comma = inner.find_char(',');
      if (comma < 0) {
        least = most = inner.to_int();
        return;
      }
      least = inner.left(comma).to_int();
      str upper = inner.substr_from(comma + 1);
      if (upper.is_empty()) {
        most = INT_MAX;
      } else {
        int m = upper.to_int();
        most = m <= 0 ? least : m;
      }
      return;
    }
    default:
      return;  // no quantifier byte: pattern_quantifier never returns one
  }
}

int matcher::match_sequence(int pos, const char* p, int n, int depth) {
  if (depth > pattern_max_depth) {
    given_up = true;
    return 0;
  }
  int consumed = 0;
  while (n > 0) {
    if (!step()) return 0;
    int atom_len = pattern_next_atom(p, n);
    if (atom_len == 0) return 0;
    int q_len = pattern_quantifier(p + atom_len, n - atom_len);
    int least, most;
    read_quantifier(p + atom_len, q_len, least, most);
    const char* rest = p + atom_len + q_len;
    int rest_n = n - atom_len - q_len;
    int count = 0;
    while (pos + consumed < end() && count < most) {
      if (!step()) return 0;
      // A repetition stops as soon as the rest of the pattern can match.
      if (count >= least && match_alternatives(pos + consumed, rest, rest_n, depth + 1) > 0) break;
      if (given_up) return 0;
      int r = match_atom(p, atom_len, pos + consumed, depth);
      if (given_up) return 0;
      if (r == 0) break;
      consumed += r;
      count++;
    }
    if (count < least) return 0;
    p = rest;
    n = rest_n;
  }
  return consumed;
}

// The alternatives of one level are tried in a loop, not by recursion: a
// dial plan may list hundreds of them ("100|101|...|200"), and only real
// nesting (groups, the rest of a sequence) counts against the depth bound.
// Each alternative still costs steps, so the work stays bounded.
int matcher::match_alternatives(int pos, const char* p, int n, int depth) {
  if (depth > pattern_max_depth) {
    given_up = true;
    return 0;
  }
  for (;;) {
    bool has_bar = false;
    for (int i = 0; i < n && !has_bar; i++) has_bar = p[i] == '|';
    if (!has_bar) return match_sequence(pos, p, n, depth);
    // Walk atom by atom, so that bars inside classes, groups, escapes and
    // quantifiers do not count; the first bar of this level ends the first
    // alternative.
    int i = 0;
    int bar = -1;
    while (i < n) {
      if (!step()) return 0;
      int atom_len = pattern_next_atom(p + i, n - i);
      if (atom_len == 0) return 0;
      if (atom_len == 1 && p[i] == '|') {
        bar = i;
        break;
      }
      i += atom_len;
      i += pattern_quantifier(p + i, n - i);
    }
    if (bar < 0) return match_sequence(pos, p, n, depth);
    int r = match_sequence(pos, p, bar, depth);
    if (r > 0 || given_up) return r;
    p += bar + 1;
    n -= bar + 1;
  }
}

// The first non-empty plain match over all start positions, from the start
// mark up to and including the end mark.
bool search(matcher& m, const str& pattern, str& match) {
  const char* p = pattern.data();
  const int n = pattern.length();
  for (int pos = 0; pos < m.end(); pos++) {
    m.ctx.counter = 1;
    int r = m.match_alternatives(pos, p, n, 0);
    if (m.given_up) {
      if (is_log_enabled(fac_sip, 2))
        log_add_message_global(fac_sip, 2, 0, format("Pattern %s: work limit reached, no match", format_arg_str(pattern.left(80))), str());
      return false;
    }
    if (r > 0) {
      str plain = m.plain(pos, r);
      if (!plain.is_empty()) {
        match = plain;
        return true;
      }
    }
  }
  return false;
}

bool is_quick_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '/';
}

bool contains(const str& text, const str& needle, bool ignore_case) {
  if (!ignore_case) return text.find(needle) >= 0;
  const int n = text.length(), k = needle.length();
  const unsigned char* t = text.bytes();
  const unsigned char* s = needle.bytes();
  for (int i = 0; i + k <= n; i++) {
    int j = 0;
    while (j < k && fold(t[i + j]) == fold(s[j])) j++;
    if (j == k) return true;
  }
  return false;
}

}  // namespace

int pattern_next_atom(const char* p, int n) {
  if (n <= 0) return 0;
  switch (p[0]) {
    case '[': {
      // The closing "]" is searched from the third byte (the fourth after a
      // caret), so a "]" right after "[" or "[^" is a member.
      int i = (n > 1 && p[1] == '^') ? 3 : 2;
      for (; i < n; i++)
        if (p[i] == ']') return i + 1;
      return 0;
    }
    case '(': {
      int level = 0;
      for (int i = 0; i < n; i++) {
        if (p[i] == '[') {
          int len = pattern_next_atom(p + i, n - i);
          if (len == 0) return 0;
          i += len - 1;
        } else if (p[i] == '(') {
          level++;
        } else if (p[i] == ')') {
          if (--level == 0) return i + 1;
        }
      }
      return 0;
    }
    case '\\':
      return n >= 2 ? 2 : 0;
    default:
      return 1;
  }
}

int pattern_quantifier(const char* p, int n) {
  if (n <= 0) return 0;
  if (p[0] == '*' || p[0] == '+' || p[0] == '?') return 1;
  if (p[0] == '{') {
    for (int i = 1; i < n; i++)
      if (p[i] == '}') return i + 1;
  }
  return 0;
}

str pattern_find(const str& text, const str& pattern, bool ignore_case) {
  matcher m(text, ignore_case);
  str match;
  if (!search(m, pattern, match)) return str();
  return match;
}

void pattern_split_rule(const str& rule, str& pattern, str& replacement, str& flags) {
  pattern = replacement = flags = str();
  const int n = rule.length();
  if (n == 0) return;
  const char* p = rule.data();
  char delimiter = p[0];
  str pieces[3];
  int piece = 0;
  int start = 1;
  for (int i = 1; i <= n && piece < 3; i++) {
    if (i == n || p[i] == delimiter) {
      pieces[piece++] = rule.substr(start, i - start);
      start = i + 1;
    }
  }
  pattern = pieces[0];
  replacement = pieces[1];
  flags = pieces[2];
  if (replacement.is_empty()) pattern = rule;
}

str pattern_substitute_vars(const str& subject, const str& rule, const std::map<char, str>& vars) {
  str pattern, replacement, flags;
  pattern_split_rule(rule, pattern, replacement, flags);
  bool ignore_case = flags.contains_char('i');

  // Quick refusal: a leading run of plain bytes followed by something else
  // must occur in the subject.
  const int pn = pattern.length();
  const unsigned char* pp = pattern.bytes();
  int run = 0;
  while (run < pn && is_quick_byte(pp[run])) run++;
  if (run > 0 && run < pn && !contains(subject, pattern.left(run), ignore_case)) return str();

  matcher m(subject, ignore_case);
  str group0;
  if (!search(m, pattern, group0)) return str();
  if (replacement.is_empty()) return group0;

  str out;
  const int rn = replacement.length();
  const unsigned char* r = replacement.bytes();
  for (int i = 0; i < rn; i++) {
    if (r[i] != '\\') {
      out.append_char(static_cast<char>(r[i]));
      continue;
    }
    // A backslash at the very end inserts nothing.
    if (i + 1 >= rn) break;
    unsigned char c = r[++i];
    if (c >= '1' && c <= '9') {
      out.append(m.ctx.groups[c - '0']);
      continue;
    }
    auto it = vars.find(static_cast<char>(c));
    if (it != vars.end()) out.append(it->second);
    else out.append_char(static_cast<char>(c));
  }
  return out;
}

str pattern_substitute(const str& subject, const str& rule) {
  static const std::map<char, str> no_vars;
  return pattern_substitute_vars(subject, rule, no_vars);
}

str make_enum_domain(const str& number, const str& suffix) {
  const int n = number.length();
  const unsigned char* p = number.bytes();
  str digits;
  for (int i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c >= '0' && c <= '9') digits.append_char(static_cast<char>(c));
    else if (c == '+' && i == 0) digits.append_char('+');
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return str();
  }
  str out;
  const int dn = digits.length();
  const unsigned char* d = digits.bytes();
  for (int i = dn - 1; i >= 0; i--) {
    if (d[i] == '+') continue;  // only ever the first byte
    out.append_char(static_cast<char>(d[i]));
    out.append_char('.');
  }
  out.append(suffix);
  return out;
}
