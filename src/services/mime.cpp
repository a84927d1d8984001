#include "services/mime.h"

#include "core/random.h"

str mime_new_boundary() {
  static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  str out("b-");
  for (int i = 0; i < 26; i++) out.append_char(alphabet[random_below(36)]);
  return out;
}

std::vector<str> mime_split_parts(const str& body, const str& boundary) {
  std::vector<str> parts;
  str delimiter("--");
  delimiter.append(boundary);
  str rest = body;
  while (!rest.is_empty()) {
    int at = rest.find(delimiter);
    if (at < 0) break;
    if (at > 0) parts.push_back(rest.left(at));
    rest = rest.substr_from(at + delimiter.length());
    str next = rest.left(2);
    if (next == "--") break;
    if (next == "\r\n") rest = rest.substr_from(2);
  }
  return parts;
}
