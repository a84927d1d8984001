// libFuzzer target: messages between the halves decoded element by element,
// nested values decoded again.
#include <cstddef>
#include <cstdint>

#include "app/event_hooks.h"
#include "core/tlv_message.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  str message(data, static_cast<int>(size));
  int tag = 0;
  str value;
  int elements = 0;
  while (tlv_decode_next(message, tag, value) && elements++ < 100000) {
    str inner = value;
    int inner_tag = 0;
    str inner_value;
    while (tlv_decode_next(inner, inner_tag, inner_value)) {
    }
    tlv_encode(tag, value);
  }
  return 0;
}
