#include "core/tlv_message.h"

#include <bit>
#include <cstring>

#include "core/decimal_text.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_hash.h"
#include "core/str_internal.h"
#include "core/str_slice.h"

namespace {

constexpr int64_t max_value_length = tlv_max_value_length;

// The four header bytes of an element whose value holds n bytes.
// One word, most significant byte first, stored at once.
void write_header(unsigned char* h, int tag, int64_t n) {
  uint32_t word = (static_cast<uint32_t>(tag & 0xFF) << 24) | static_cast<uint32_t>(n & 0xFFFFFF);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(h, &word, sizeof word);
}

// Short values (numbers, flags, names) are the most common elements: the
// header and the value are put together on the stack and copied into one
// new block, with no value of their own to build and give back.
constexpr int short_value_limit = 124;

// The bytes of a value to copy out at once, without pinning its block (a
// value is read without a lock, as an append of it reads it).
const char* value_view(const str& value) { return reinterpret_cast<const char*>(str_key(value).bytes()); }

str short_element(int tag, const char* text, int n) {
  unsigned char element[4 + short_value_limit];
  write_header(element, tag, n);
  if (n > 0) std::memcpy(element + 4, text, static_cast<size_t>(n));
  return str(element, 4 + n);
}

// The decimal text of a number as str(value, 1) writes it: a minus sign
// for a negative value, no leading zero. Answers the length (at most 21).
int decimal_text(char* out, bool negative, uint64_t magnitude) {
  const int len = decimal_digit_count(magnitude) + (negative ? 1 : 0);
  if (negative) out[0] = '-';
  write_digits_before(out + len, magnitude);
  return len;
}

// False, with the log line, for a value that cannot be carried.
bool fits(int tag, int64_t n) {
  if (n <= max_value_length) return true;
  if (is_log_enabled(fac_general, 1))
    log_add_message_global(fac_general, 1, 0,
                           format("TLV: value of %d bytes under tag %d is too long, dropped", format_arg_int(static_cast<int>(n)),
                                  format_arg_int(tag)),
                           str());
  return false;
}

}  // namespace

str tlv_encode(int tag, const str& value) {
  const int64_t n = value.length();
  if (n <= short_value_limit) return short_element(tag, value_view(value), static_cast<int>(n));
  if (!fits(tag, n)) return str();
  str out;
  unsigned char* to = out.writable(static_cast<int>(n) + 4);
  write_header(to, tag, n);
  std::memcpy(to + 4, value_view(value), static_cast<size_t>(n));
  return out;
}

namespace {

// A value too long for the short path (a packet, a body): the room for the
// whole element made at once, so that a message that must grow moves once,
// and the header and the value written into it. Out of line, so that the
// short path keeps no frame.
[[gnu::noinline]] void append_long_element(str& message, int tag, const str& value) {
  const int64_t n = value.length();
  if (!fits(tag, n)) return;
  if (&value == &message) {
    // The message after its own header: the value as it was before.
    const str before = value;
    append_long_element(message, tag, before);
    return;
  }
  // The value is viewed only after the room is made: a value in the
  // message's ring keeps the old block when the message moves (and the
  // rest of that ring may move to a smaller one meanwhile).
  unsigned char* to = message.writable(static_cast<int>(4 + n));
  write_header(to, tag, n);
  std::memcpy(to + 4, value_view(value), static_cast<size_t>(n));
}

// A short element whose message has no room of its own (empty, shared or
// full): through str::writable, out of line so that the in-place path
// keeps no frame.
[[gnu::noinline]] void append_short_element(str& message, int tag, const str& value, int n) {
  // The value is viewed only after the room is made: the value may be the
  // message itself, whose bytes the growth can move (a slice of it keeps
  // the old block, which the message then leaves).
  unsigned char* to = message.writable(4 + n);
  write_header(to, tag, n);
  if (n > 0) std::memcpy(to + 4, value_view(value), static_cast<size_t>(n));
}

[[gnu::noinline]] void append_int_element(str& message, int tag, bool negative, uint64_t magnitude, int n) {
  unsigned char* to = message.writable(4 + n);
  write_header(to, tag, n);
  char* text = reinterpret_cast<char*>(to + 4);
  if (negative) text[0] = '-';
  write_digits_before(text + n, magnitude);
}

}  // namespace

void tlv_append(str& message, int tag, const str& value) {
  const int64_t n = value.length();
  if (n > short_value_limit) {
    append_long_element(message, tag, value);
    return;
  }
  // The element written straight into the message's room when it grows in
  // place (a message being built, alone in its block): its bytes stay
  // where they are, so a value that is the message itself reads the same.
  unsigned char* to = str_internal::writable_in_place(message, static_cast<int>(4 + n));
  if (!to) [[unlikely]] {
    append_short_element(message, tag, value, static_cast<int>(n));
    return;
  }
  write_header(to, tag, n);
  if (n > 0) std::memcpy(to + 4, value_view(value), static_cast<size_t>(n));
}

void tlv_append_int(str& message, int tag, int64_t value) {
  // The length first, so that the text is written in its place.
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int n = decimal_digit_count(magnitude) + (negative ? 1 : 0);
  unsigned char* to = str_internal::writable_in_place(message, 4 + n);
  if (!to) [[unlikely]] {
    append_int_element(message, tag, negative, magnitude, n);
    return;
  }
  write_header(to, tag, n);
  char* text = reinterpret_cast<char*>(to + 4);
  if (negative) text[0] = '-';
  write_digits_before(text + n, magnitude);
}

void tlv_append_header(str& message, int tag, int64_t n) {
  unsigned char* to = str_internal::writable_in_place(message, 4);
  write_header(to ? to : message.writable(4), tag, n);
}

int tlv_open_element(str& message, int tag) {
  const int at = message.length();
  unsigned char* to = str_internal::writable_in_place(message, 4);
  write_header(to ? to : message.writable(4), tag, 0);
  return at;
}

bool tlv_close_element(str& message, int at) {
  const int64_t n = static_cast<int64_t>(message.length()) - at - 4;
  if (at < 0 || n < 0) return false;
  unsigned char* header = message.writable_data() + at;
  if (!fits(header[0], n)) {
    message = message.left(at);
    return false;
  }
  write_header(header, header[0], n);
  return true;
}

void tlv_append_bytes_int_group(str& message, int group_tag, int bytes_tag, const str& bytes, int int_tag,
                                int64_t value) {
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int digits = decimal_digit_count(magnitude) + (value < 0 ? 1 : 0);
  const int n = bytes.length();
  if (n > short_value_limit) {
    tlv_append_header(message, group_tag, tlv_element_size(n) + tlv_element_size(digits));
    tlv_append(message, bytes_tag, bytes);
    tlv_append_int(message, int_tag, value);
    return;
  }
  // Every packet between the halves names two addresses this way. The
  // value is viewed only after the room is made, as tlv_append does.
  const int size = 4 + 4 + n + 4 + digits;
  unsigned char* to = str_internal::writable_in_place(message, size);
  if (!to) to = message.writable(size);
  write_header(to, group_tag, 4 + n + 4 + digits);
  write_header(to + 4, bytes_tag, n);
  if (n > 0) std::memcpy(to + 8, value_view(bytes), static_cast<size_t>(n));
  write_header(to + 8 + n, int_tag, digits);
  char* text = reinterpret_cast<char*>(to + 12 + n);
  if (value < 0) text[0] = '-';
  write_digits_before(text + digits, magnitude);
}

str tlv_encode_int(int tag, int64_t value) {
  char text[24];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return short_element(tag, text, decimal_text(text, value < 0, magnitude));
}

str tlv_encode_unsigned(int tag, uint64_t value) {
  char text[24];
  return short_element(tag, text, decimal_text(text, false, value));
}

str tlv_encode_flag(int tag, bool value) { return value ? short_element(tag, "true", 4) : short_element(tag, "false", 5); }

str tlv_encode_cstr(int tag, const char* value) {
  const size_t n = value ? std::strlen(value) : 0;
  if (n <= static_cast<size_t>(short_value_limit)) return short_element(tag, value, static_cast<int>(n));
  return tlv_encode(tag, str(value));
}

bool tlv_value_int(const unsigned char* bytes, int length, int& value) {
  int begin = 0;
  int end = length;
  while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t')) begin++;
  while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) end--;
  const bool negative = begin < end && bytes[begin] == '-';
  if (negative) begin++;
  if (begin == end || end - begin > 10) return false;
  int64_t n = 0;
  for (int i = begin; i < end; i++) {
    const unsigned char c = bytes[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

int32_t tlv_span_int(const unsigned char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
  if (i < n && p[i] == '+') i++;
  bool negative = false;
  if (i < n && p[i] == '-') {
    negative = true;
    i++;
  }
  uint64_t value = 0;
  for (; i < n; i++) {
    const unsigned digit = static_cast<unsigned>(p[i]) - '0';
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - value : value));
}

bool tlv_next_short_span(const unsigned char* bytes, int message_length, int& offset, int& tag, int& at,
                         int& value_length) {
  const int from = offset;
  const int left = message_length - from;
  const unsigned char* p = bytes + from;
  // Header bytes past the end read as 0, as in tlv_decode_next.
  auto byte = [&](int i) -> int64_t { return i < left ? p[i] : 0; };
  tag = static_cast<int>(byte(0));
  const int64_t declared = (byte(1) << 16) | (byte(2) << 8) | byte(3);
  const int64_t available = left - 4;
  const int64_t taken = declared < available ? declared : (available < 0 ? 0 : available);
  at = from + 4;
  value_length = static_cast<int>(taken);
  offset = 4 + declared >= left ? message_length : from + static_cast<int>(4 + declared);
  return true;
}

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
  assign_substr(value, message, 4, static_cast<int>(taken));
  if (4 + length >= message.length()) message.clear();
  else assign_substr(message, message, static_cast<int>(4 + length), message.length());
  return true;
}
