// libFuzzer target: the header texts of an incoming INVITE that the call
// set-up reads: the Replaces header, a History-Info entry against the
// request URI, and a caller's user part with verstat parameters. Input: the
// three texts separated by line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pbx/caller/caller_lookup.h"
#include "pbx/incoming/incoming_routing.h"
#include "net/sip/name_addr.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const str text(data, static_cast<int>(size));
  str parts[3];
  int part = 0, start = 0;
  for (int i = 0; i <= text.length() && part < 3; i++) {
    if (i == text.length() || text.at(i) == '\n') {
      parts[part++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  const str& replaces = parts[0];
  const str& history = parts[1];
  const str& caller_text = parts[2];

  str call_id, from_tag, to_tag;
  if (parse_replaces(replaces, call_id, to_tag, from_tag)) {
    if (call_id.is_empty() || from_tag.is_empty() || to_tag.is_empty()) abort();
    if (call_id.length() > replaces.length()) abort();
  }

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
