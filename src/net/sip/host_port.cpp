#include "net/sip/host_port.h"

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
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
      return text.substr(from, i - from).trim(trim_set());
    } else if (p[i] == ':' && open < 0) {
      return text.left(i).trim(trim_set());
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
    else if (p[i] == ':' && !inside) return text.substr_from(i + 1).trim(trim_set());
  }
  return str();
}
