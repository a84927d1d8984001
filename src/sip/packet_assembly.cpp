#include "sip/packet_assembly.h"

#include <cassert>
#include <cstring>
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/tlv_message.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

constexpr int setting_ip_replacement_list = 93;
constexpr int setting_port_bind4 = 112;
constexpr int setting_port_bind6 = 113;

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

struct ctrl_replacements {
  bool loaded = false;
  std::map<str, str> entries;
};

ctrl_replacements& replacements() {
  static ctrl_replacements table;
  return table;
}

// The value made last from a key, made again only for a new key: what a
// packet names of its socket (address, port, bind setting) is the same for
// every packet of the socket. Control half only (ctrl_run_mutex).
template <typename Key>
struct last_made {
  bool made = false;
  Key key{};
  str value;

  template <typename Make>
  const str& get(const Key& k, Make make) {
    if (!made || key != k) {
      value = make();
      key = k;
      made = true;
    }
    return value;
  }
};

// The text of an address (ip_to_string), for each form: a packet names the
// socket's own address in its Via, its Contact and its SDP.
const str& address_text(const str& address_bytes, bool bracket) {
  static last_made<str> last[2];
  return last[bracket ? 1 : 0].get(address_bytes, [&] { return ip_to_string(address_bytes, bracket); });
}

// The decimal text of a local port.
const str& port_text(int port) {
  static last_made<int> last;
  return last.get(port, [&] { return str(port, 1); });
}

// The address bytes of a bind setting, for each form: the setting's text
// seldom changes.
const str& bind_address(bool v6) {
  static last_made<str> last[2];
  const str setting = ctrl_read_registry(v6 ? setting_port_bind6 : setting_port_bind4);
  return last[v6 ? 1 : 0].get(setting, [&] { return parse_ip(setting); });
}

// The address announced for media: port_bind4/port_bind6 unless it is the
// wildcard, else the local address; without brackets, through the list.
str media_address(const ip_address& local) {
  const bool v6 = local.ip.length() == 16;
  const str& bind = bind_address(v6);
  const int expected = v6 ? 16 : 4;
  bool wildcard = bind.length() != expected;
  if (!wildcard) {
    wildcard = true;
    for (int i = 0; i < expected; i++)
      if (bind.at(i) != 0) wildcard = false;
  }
  return ctrl_ip_replacement(address_text(wildcard ? local.ip : bind, false));
}

struct placeholder {
  const char* text;
  int length;
};

template <int n>
constexpr placeholder named(const char (&text)[n]) {
  return placeholder{text, n - 1};
}

constexpr placeholder placeholders[] = {named("{x-pre-trans}"), named("{x-pre-adr}"),   named("{x-pre-port}"),
                                        named("{x-pre-alias}"), named("{x-pre-adrs}"),  named("{x-pre-lport}"),
                                        named("{x-pre-cport}"), named("{x-pre-ipv}")};
constexpr int placeholder_count = int(sizeof(placeholders) / sizeof(placeholders[0]));
constexpr int shortest_placeholder = named("{x-pre-adr}").length;
constexpr char placeholder_prefix[] = "{x-pre-";
constexpr int placeholder_prefix_length = int(sizeof placeholder_prefix) - 1;

constexpr bool placeholders_share_prefix() {
  for (const placeholder& h : placeholders)
    for (int i = 0; i < placeholder_prefix_length; i++)
      if (h.text[i] != placeholder_prefix[i]) return false;
  return true;
}
static_assert(placeholders_share_prefix(), "every placeholder starts with the prefix");
static_assert(shortest_placeholder > placeholder_prefix_length, "a placeholder is longer than its prefix");

// The replacement the list maps an address text to, else that text itself:
// a view of the table's entry or of the argument, for an argument that
// outlives the use of the answer.
const str& replacement_of(const str& address) {
  ctrl_replacements& table = replacements();
  if (!table.loaded) ctrl_load_ip_replacements();
  if (table.entries.empty()) return address;
  auto it = table.entries.find(address);
  return it == table.entries.end() ? address : it->second;
}

// The placeholder values of one packet: a packet names its address in its
// Via, its Contact and its SDP, and each value is looked up once, when first
// met. A value that already exists as a text (the transport, the media
// port, the texts kept of the socket's address and port, the fixed words)
// is read where it lies; only the others are made here.
class placeholder_values {
 public:
  placeholder_values(const ip_address& local, const str& rtp_port, const str& transport)
      : local(local), rtp_port(rtp_port), transport(transport) {}

  const str& get(int which) {
    if (!found[which]) found[which] = &look_up(which);
    return *found[which];
  }

 private:
  const str& look_up(int which) {
    switch (which) {
      case 0: return transport;
      case 1: return replacement_of(address_text(local.ip, true));
      case 2: return port_text(static_cast<int>(local.port));
      case 3: return transport == "tls" ? str_constant<";alias">() : empty_str;
      case 4: {
        ctrl_run_mutex.must_own("insert_replacement", 1);
        made[which] = media_address(local);
        return made[which];
      }
      case 5: return rtp_port;
      case 6:
        if (rtp_port.is_empty()) return empty_str;
        made[which] = str(rtp_port.to_int() + 1, 1);
        return made[which];
      case 7: return local.ip.length() == 16 ? str_constant<"IP6">() : str_constant<"IP4">();
      default:
        assert(!"placeholder index outside 0..7");
        return empty_str;
    }
  }

  const ip_address& local;
  const str& rtp_port;
  const str& transport;
  str made[placeholder_count];
  const str* found[placeholder_count] = {};
};

// The bytes of a packet being put together: plain copies into room kept
// from one packet to the next, so that the many short pieces between the
// placeholders cost a copy each and the packet's value is made once, at
// its full length. One for each thread that assembles.
class byte_buffer {
 public:
  byte_buffer() = default;
  byte_buffer(const byte_buffer&) = delete;
  byte_buffer& operator=(const byte_buffer&) = delete;
  ~byte_buffer() { delete[] data_; }

  const char* data() const { return data_; }
  int size() const { return size_; }
  void clear() { size_ = 0; }
  void append(const void* p, int n) {
    if (n <= 0) return;
    if (n > capacity_ - size_) grow(n);
    memcpy(data_ + size_, p, size_t(n));
    size_ += n;
  }
  void append(const str& text) { append(text.data(), text.length()); }
  // Gives back the room of an unusually large packet once it is done.
  void trim_room() {
    if (capacity_ > kept_room) {
      delete[] data_;
      data_ = nullptr;
      capacity_ = 0;
    }
    size_ = 0;
  }

 private:
  static constexpr int kept_room = 64 * 1024;
  void grow(int n) {
    int64_t wanted = int64_t(capacity_) * 2;
    if (wanted < int64_t(size_) + n) wanted = int64_t(size_) + n;
    if (wanted < 2048) wanted = 2048;
    char* bigger = new char[size_t(wanted)];
    if (size_ > 0) memcpy(bigger, data_, size_t(size_));
    delete[] data_;
    data_ = bigger;
    capacity_ = int(wanted);
  }

  char* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
};

struct assembly_buffers {
  byte_buffer head;
  byte_buffer body;
};

assembly_buffers& buffers() {
  thread_local assembly_buffers b;
  return b;
}

// The n bytes at p equal the literal.
template <int n>
bool same(const char* p, int room, const char (&text)[n]) {
  return room >= n - 1 && memcmp(p, text, size_t(n - 1)) == 0;
}

// The index of the placeholder that starts at p (room bytes on), -1 for
// none: past the prefix every name is told apart by its first letter and
// compared whole, closing brace included.
int placeholder_at(const char* p, int room) {
  if (room < shortest_placeholder || memcmp(p, placeholder_prefix, size_t(placeholder_prefix_length)) != 0)
    return -1;
  const char* name = p + placeholder_prefix_length;
  const int left = room - placeholder_prefix_length;
  switch (name[0]) {
    case 't': return same(name, left, "trans}") ? 0 : -1;
    case 'a':
      if (same(name, left, "adr}")) return 1;
      if (same(name, left, "adrs}")) return 4;
      return same(name, left, "alias}") ? 3 : -1;
    case 'p': return same(name, left, "port}") ? 2 : -1;
    case 'l': return same(name, left, "lport}") ? 5 : -1;
    case 'c': return same(name, left, "cport}") ? 6 : -1;
    case 'i': return same(name, left, "ipv}") ? 7 : -1;
    default: return -1;
  }
}

constexpr bool names_match_table() {
  const char* const names[] = {"trans}", "adr}", "port}", "alias}", "adrs}", "lport}", "cport}", "ipv}"};
  for (int k = 0; k < placeholder_count; k++) {
    const char* name = names[k];
    int length = 0;
    while (name[length] != 0) length++;
    if (placeholders[k].length != placeholder_prefix_length + length) return false;
    for (int i = 0; i < length; i++)
      if (placeholders[k].text[placeholder_prefix_length + i] != name[i]) return false;
  }
  return true;
}
static_assert(names_match_table(), "placeholder_at knows every placeholder by its index");

// Appends text to out with its placeholders replaced. Inserted values are
// not scanned again: a replacement that itself holds a placeholder must not
// expand without end.
template <typename Out>
void append_replaced(Out& out, const char* p, int n, placeholder_values& values) {
  int copied = 0;
  int i = 0;
  while (n - i >= shortest_placeholder) {
    const void* brace = memchr(p + i, '{', size_t(n - shortest_placeholder + 1 - i));
    if (brace == nullptr) break;
    i = int(static_cast<const char*>(brace) - p);
    const int matched = placeholder_at(p + i, n - i);
    if (matched < 0) {
      i++;
      continue;
    }
    out.append(p + copied, i - copied);
    out.append(values.get(matched));
    i += placeholders[matched].length;
    copied = i;
  }
  out.append(p + copied, n - copied);
}

// A str as append_replaced writes it.
struct str_out {
  str& text;
  void append(const char* p, int n) { text.append_bytes(p, n); }
  void append(const str& value) { text.append(value); }
};

}  // namespace

str insert_replacement(const str& text, const ip_address& local, const str& rtp_port, const str& transport) {
  if (text.find_char('{') < 0) return text;
  placeholder_values values(local, rtp_port, transport);
  str out;
  out.reserve(text.length() + 32);
  str_out sink{out};
  append_replaced(sink, text.data(), text.length(), values);
  return out;
}

str assemble_sip_packet(const str& pieces, const ip_address& local, const str& rtp_port, const str& transport,
                        str& cseq_method) {
  placeholder_values values(local, rtp_port, transport);
  assembly_buffers& b = buffers();
  byte_buffer& head = b.head;
  head.clear();
  // The length line's name and the body are read where they lie in the
  // pieces; only a body with placeholders filled is written aside.
  const char* length_name = nullptr;
  int length_name_length = 0;
  const char* body = nullptr;
  int body_length = 0;
  // Most pieces are only copied into the packet: they are read in place,
  // and only the few kept apart become values.
  tlv_reader rest(pieces);
  const char* bytes = reinterpret_cast<const char*>(rest.value_bytes());
  int tag = 0;
  int at = 0;
  int length = 0;
  while (rest.next_span(tag, at, length)) {
    const char* value = bytes + at;
    switch (tag) {
      case 54:
        head.clear();
        append_replaced(head, value, length, values);
        break;
      case 61: append_replaced(head, value, length, values); break;
      case 59: head.append(value, length); break;
      case 60:
        length_name = value;
        length_name_length = length > 0 ? length : 0;
        break;
      case 15:
        if (rtp_port.is_empty() || length <= 0 || memchr(value, '{', size_t(length)) == nullptr) {
          body = value;
          body_length = length > 0 ? length : 0;
        } else {
          b.body.clear();
          append_replaced(b.body, value, length, values);
          body = b.body.data();
          body_length = b.body.size();
        }
        break;
      case 88: cseq_method = length > 0 ? pieces.substr(at, length) : str(); break;
      default: break;  // other tags carry nothing for the packet
    }
  }
  if (length_name_length > 0) {
    char digits[16];
    int digit_count = 0;
    for (int v = body_length; digit_count == 0 || v > 0; v /= 10) digits[digit_count++] = char('0' + v % 10);
    char number[16];
    for (int k = 0; k < digit_count; k++) number[k] = digits[digit_count - 1 - k];
    head.append(length_name, length_name_length);
    head.append(": ", 2);
    head.append(number, digit_count);
    head.append("\r\n\r\n", 4);
    head.append(body, body_length);
  }
  str packet(head.data(), head.size());
  head.trim_room();
  b.body.trim_room();
  return packet;
}

void ctrl_load_ip_replacements() {
  ctrl_replacements& table = replacements();
  table.loaded = true;
  str list = ctrl_read_registry(setting_ip_replacement_list).trim(trim_set());
  static const str blank(" ");
  for (int i = 0;; i++) {
    str item = list.word(i, blank);
    if (item.is_empty()) break;
    int slash = item.find_char('/');
    if (slash < 0) continue;
    str address = item.left(slash);
    str replacement = item.substr_from(slash + 1);
    int second = replacement.find_char('/');
    if (second >= 0) replacement = replacement.left(second);
    if (!is_ipv4_text(address) || replacement.is_empty()) continue;
    table.entries[address] = replacement;
    if (is_log_enabled(fac_sip, 5))
      log_add_message_global(fac_sip, 5, 0,
                             format("SIP IP address representation: %s -> %s", format_arg_str(address),
                                    format_arg_str(replacement)),
                             str());
  }
}

str ctrl_ip_replacement(const str& address) { return replacement_of(address); }
