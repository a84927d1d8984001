// libFuzzer target: SIP URI and name-addr texts parsed, compared, changed and
// printed again.
#include <cstddef>
#include <cstdint>

#include "net/sip/name_addr.h"
#include "net/sip/text_helpers.h"
#include "net/sip/uri.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));

  sip_uri uri(text);
  uri.get_user_or_number();
  uri.get_host_port();
  uri.get_header(str("subject"));
  sip_uri copy = uri;
  (void)(copy == uri);
  copy.set_param(str("transport"), str("{x-pre-trans}"));
  str printed = copy.to_text();
  sip_uri again(printed);
  (void)(again == copy);

  name_addr na(text);
  na.get_display_name();
  na.get_tag();
  na.get_param(str("expires"));
  str full = na.to_text();
  na.set_tag(str("t"));
  na.get_text();
  name_addr reparsed(full);
  reparsed.get_uri().to_text();

  unquote_string(text);
  quote_string(text);
  get_list_param(text, str("realm"), ',');
  get_list_item(text, 1, ';');
  return 0;
}
