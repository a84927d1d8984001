// Placeholder of the server half's settings copy (listed in SEAMS.md): a
// plain store without the lock assertions and the reactions to changed
// settings that the command bridge adds.
#include "server/settings.h"

namespace {

constexpr int setting_count = 420;

str* copies() {
  static str values[setting_count];
  return values;
}

}  // namespace

str srv_read_registry(int index) {
  if (index < 0 || index >= setting_count) return str();
  return copies()[index];
}

void srv_store_setting(int index, const str& value) {
  if (index < 0 || index >= setting_count) return;
  copies()[index] = value;
}
