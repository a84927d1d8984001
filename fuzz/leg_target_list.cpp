// libFuzzer target: the target list of an outgoing leg (registered Contacts
// and request URIs that phones and trunks supplied), split into entries and
// each read as a name-addr; every entry must be a trimmed, non-empty slice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/leg_start.h"
#include "net/sip/name_addr.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const str text(data, static_cast<int>(size));
  for (const str& entry : split_target_list(text)) {
    if (entry.is_empty() || entry.length() > text.length()) abort();
    const char first = static_cast<char>(entry.at(0));
    const char last = static_cast<char>(entry.at(entry.length() - 1));
    if (first == ' ' || first == '\t' || last == ' ' || last == '\t') abort();
    name_addr parsed(entry);
    parsed.get_uri().has_param(str("lr"));
    parsed.to_text();
  }
  return 0;
}
