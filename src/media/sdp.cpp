// Placeholder of the SDP record (listed in SEAMS.md): it keeps the text as
// received and prints it back, applying only the secure-media rule of the
// printer (a=crypto lines and the RTP/SAVP profile only when secure).
#include "media/sdp.h"

sdp_record::sdp_record(const str& text) : text_(text) {}

str sdp_record::print(bool secure) const {
  if (secure) return text_;
  str out;
  const int n = text_.length();
  const unsigned char* p = text_.bytes();
  int start = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] != '\n') continue;
    str line = text_.substr(start, i + 1 - start);
    start = i + 1;
    if (line.find(str("a=crypto:")) == 0) continue;
    if (line.find(str("m=")) == 0) {
      int savp = line.find(str(" RTP/SAVP "));
      if (savp > 0) {
        str fixed = line.left(savp);
        fixed.append(str(" RTP/AVP "));
        fixed.append(line.substr_from(savp + 10));
        line = fixed;
      }
    }
    out.append(line);
  }
  str last = text_.substr_from(start);
  if (last.find(str("a=crypto:")) != 0) out.append(last);
  return out;
}
