// libFuzzer target: received SIP texts through the new-dialog bound, which
// reads the first line and the header names of every request from outside
// as raw bytes, from a few sources at a low rate so that its counting,
// refusing and ring of Call-IDs all run.
#include <cstddef>
#include <cstdint>

#include "net/dialog_flood.h"
#include "core/ip_address.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  static bool ready = [] {
    registry_assign_defaults();
    ctrl_write_registry(setting::sip_new_dialog_rate, str("2"), false);
    return true;
  }();
  (void)ready;
  static int64_t clock_ns = 1000000000;
  clock_ns += 100000000;
  str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
  const ip_address source(parse_ip(str("192.0.2.7")), int(size % 3) + 5060);
  new_dialog_allowed(text, source, time_ns(clock_ns));
  if (dialog_flood_sources() > 100) clear_dialog_flood_sources();
  return 0;
}
