// libFuzzer target: the pattern engine with outside rules (NAPTR regexp
// fields): the first bytes up to a NUL are the rule, the rest the subject.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sip/pattern.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  size_t rule_length = nul ? static_cast<size_t>(nul - data) : size;
  str rule(data, static_cast<int>(rule_length));
  str subject = nul ? str(nul + 1, static_cast<int>(size - rule_length - 1)) : str("+4930123456");
  pattern_substitute(subject, rule);
  pattern_find(subject, rule, true);
  make_enum_domain(subject, str("e164.arpa"));
  return 0;
}
