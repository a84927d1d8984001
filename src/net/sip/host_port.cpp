#include "net/sip/host_port.h"

namespace {

bool is_trimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The view [from, to) of text without the bytes of " \t\r\n" at both ends:
// one substring (none when nothing is cut), no intermediate value.
str trimmed_view(const str& text, const unsigned char* p, int from, int to) {
  while (from < to && is_trimmed(p[from])) from++;
  while (to > from && is_trimmed(p[to - 1])) to--;
  if (from == 0 && to == text.length()) return text;
  return from < to ? text.substr(from, to - from) : str();
}

}  // namespace

str get_host_part(const str& text) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  int open = -1;
  for (int i = 0; i < n; i++) {
    if (p[i] == '[') {
      if (open < 0) open = i + 1;
    } else if (p[i] == ']') {
      // A "]" before any "[" closes an empty bracket at the start.
      int from = open < 0 ? 0 : open;
      return trimmed_view(text, p, from, i);
    } else if (p[i] == ':' && open < 0) {
      return trimmed_view(text, p, 0, i);
    }
  }
  return text;
}

str get_port_part(const str& text) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  bool inside = false;
  for (int i = 0; i < n; i++) {
    if (p[i] == '[') inside = true;
    else if (p[i] == ']') inside = false;
    else if (p[i] == ':' && !inside) return trimmed_view(text, p, i + 1, n);
  }
  return str();
}

void split_host_port(const str& text, str& host, str& port) {
  const int n = text.length();
  const unsigned char* p = text.bytes();
  int colon = -1;
  for (int i = 0; i < n; i++) {
    if (p[i] == '[' || p[i] == ']') {
      host = get_host_part(text);
      port = get_port_part(text);
      return;
    }
    if (p[i] == ':' && colon < 0) colon = i;
  }
  if (colon < 0) {
    host = text;
    port.clear();
    return;
  }
  host = trimmed_view(text, p, 0, colon);
  port = trimmed_view(text, p, colon + 1, n);
}
