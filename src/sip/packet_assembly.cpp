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

// Appends text to out with its placeholders replaced. Inserted values are
// not scanned again: a replacement that itself holds a placeholder must not
// expand without end.
void append_replaced(str& out, const char* p, int n, placeholder_values& values) {
  int copied = 0;
  int i = 0;
  while (n - i >= shortest_placeholder) {
    const void* brace = memchr(p + i, '{', size_t(n - shortest_placeholder + 1 - i));
    if (brace == nullptr) break;
    i = int(static_cast<const char*>(brace) - p);
    // Every placeholder starts "{x-pre-": only after that prefix are the
    // names told apart, and only those whose name starts with the letter
    // there are compared.
    int matched = -1;
    if (memcmp(p + i, placeholder_prefix, placeholder_prefix_length) == 0) {
      const char letter = p[i + placeholder_prefix_length];
      for (int k = 0; k < placeholder_count; k++) {
        const placeholder& h = placeholders[k];
        if (h.text[placeholder_prefix_length] == letter && i + h.length <= n &&
            memcmp(p + i + placeholder_prefix_length + 1, h.text + placeholder_prefix_length + 1,
                   size_t(h.length - placeholder_prefix_length - 1)) == 0) {
          matched = k;
          break;
        }
      }
    }
    if (matched < 0) {
      i++;
      continue;
    }
    out.append_bytes(p + copied, i - copied);
    out.append(values.get(matched));
    i += placeholders[matched].length;
    copied = i;
  }
  out.append_bytes(p + copied, n - copied);
}

}  // namespace

str insert_replacement(const str& text, const ip_address& local, const str& rtp_port, const str& transport) {
  if (text.find_char('{') < 0) return text;
  placeholder_values values(local, rtp_port, transport);
  str out;
  out.reserve(text.length() + 32);
  append_replaced(out, text.data(), text.length(), values);
  return out;
}

str assemble_sip_packet(const str& pieces, const ip_address& local, const str& rtp_port, const str& transport,
                        str& cseq_method) {
  placeholder_values values(local, rtp_port, transport);
  str packet;
  // The pieces and their tags hold the whole packet but for the values put
  // in, which are short: one block holds it.
  packet.reserve(pieces.length() + 128);
  str length_name;
  str body;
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
        if (!packet.is_empty()) packet = str();
        append_replaced(packet, value, length, values);
        break;
      case 61: append_replaced(packet, value, length, values); break;
      case 59: packet.append_bytes(value, length); break;
      case 60: length_name = length > 0 ? pieces.substr(at, length) : str(); break;
      case 15:
        if (rtp_port.is_empty() || length <= 0 || memchr(value, '{', size_t(length)) == nullptr) {
          body = length > 0 ? pieces.substr(at, length) : str();
        } else {
          body = str();
          body.reserve(length + 64);
          append_replaced(body, value, length, values);
        }
        break;
      case 88: cseq_method = length > 0 ? pieces.substr(at, length) : str(); break;
      default: break;  // other tags carry nothing for the packet
    }
  }
  if (!length_name.is_empty()) {
    packet.append(length_name);
    packet.append_cstr(": ");
    packet.append(str(body.length(), 1));
    packet.append_cstr("\r\n\r\n");
    packet.append(body);
  }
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
