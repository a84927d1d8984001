#include "server/tlv_message.h"

#include "core/format.h"
#include "core/log.h"

namespace {

constexpr int64_t max_value_length = 0xFFFFFF;

}  // namespace

str tlv_encode(int tag, const str& value) {
  const int64_t n = value.length();
  if (n > max_value_length) {
    if (is_log_enabled(fac_general, 1))
      log_add_message_global(fac_general, 1, 0,
                             format("TLV: value of %d bytes under tag %d is too long, dropped", format_arg_int(static_cast<int>(n)),
                                    format_arg_int(tag)),
                             str());
    return str();
  }
  str out;
  out.reserve(static_cast<int>(n) + 4);
  out.append_char(static_cast<char>(tag & 0xFF));
  out.append_char(static_cast<char>((n >> 16) & 0xFF));
  out.append_char(static_cast<char>((n >> 8) & 0xFF));
  out.append_char(static_cast<char>(n & 0xFF));
  out.append(value);
  return out;
}

str tlv_encode_int(int tag, int64_t value) { return tlv_encode(tag, str(value, 1)); }

str tlv_encode_unsigned(int tag, uint64_t value) { return tlv_encode(tag, str(value, 1)); }

str tlv_encode_flag(int tag, bool value) { return tlv_encode(tag, str(value ? "true" : "false")); }

str tlv_encode_cstr(int tag, const char* value) { return tlv_encode(tag, str(value ? value : "")); }

bool tlv_decode_next(str& message, int& tag, str& value) {
  if (message.is_empty()) return false;
  // Header bytes past the end read as 0.
  const unsigned char* p = message.bytes();
  const int n = message.length();
  auto byte = [&](int i) -> int64_t { return i < n ? p[i] : 0; };
  tag = static_cast<int>(byte(0));
  const int64_t length = (byte(1) << 16) | (byte(2) << 8) | byte(3);
  const int64_t available = message.length() - 4;
  const int64_t taken = length < available ? length : (available < 0 ? 0 : available);
  value = message.substr(4, static_cast<int>(taken));
  if (4 + length >= message.length()) message = str();
  else message = message.substr_from(static_cast<int>(4 + length));
  return true;
}
