// libFuzzer target: the header texts of an incoming INVITE that the call
// set-up reads: a History-Info entry against the request URI, and a
// caller's user part with verstat parameters. Input: the two texts
// separated by a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pbx/incoming_routing.h"
#include "sip/name_addr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const str text(data, static_cast<int>(size));
  str parts[2];
  int part = 0, start = 0;
  for (int i = 0; i <= text.length() && part < 2; i++) {
    if (i == text.length() || text.at(i) == '\n') {
      parts[part++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  const str& history = parts[0];
  const str& caller_text = parts[1];

  const sip_uri request(caller_text);
  const str joined = incoming_history_text(std::vector<str>{history}, request);
  if (joined.is_empty()) abort();

  name_addr caller(caller_text);
  str score("0");
  apply_stir_rules(str("{\"default\":1,\"mapping\":{\"tn-validation-passed\":0}}"), caller, score);
  if (score.is_empty()) abort();
  caller.to_text();
  return 0;
}
