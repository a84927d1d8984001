#include "app/snmp_agent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/maintenance.h"
#include "app/performance_probe.h"
#include "app/startup.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/udp_socket.h"
#include "pbx/account/account_phones.h"
#include "pbx/call/call_finish.h"
#include "server/sip_packet_events.h"
#include "server/system_notices.h"
#include "services/ldap/ber.h"
#include "pbx/mail/mail_queue.h"
#include "sip/sip_entry.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

const str blanks(" \t\r\n");
constexpr unsigned char tag_sequence = 0x30, tag_get = 0xA0, tag_get_next = 0xA1, tag_response = 0xA2,
                        tag_get_bulk = 0xA5;
// The exceptions of a version 2c varbind (RFC 3416 section 3).
constexpr unsigned char tag_no_such_object = 0x80, tag_end_of_mib_view = 0x82;
constexpr int version_1 = 0, version_2c = 1;
// error-status noSuchName (RFC 1157 4.1.2).
constexpr int error_no_such_name = 2;
// The largest answer this agent sends (RFC 3416 4.2.3: a GetBulk answer
// that would be longer leaves bindings off its end); net-snmp's agents
// keep to the same size, which crosses an Ethernet link unfragmented.
constexpr int max_answer_bytes = 1472;
// 1.3.6.1.4.1.32473.1: the private counters.
const unsigned char private_prefix[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x81, 0xfd, 0x59, 0x01};
// The system objects this agent serves: sysDescr to sysServices.
constexpr uint32_t last_system_object = 7;
// sysServices: end-to-end (layer 4) and application (layer 7) services,
// RFC 3418.
constexpr int32_t services_offered = 72;

str bytes_of(const unsigned char* bytes, int n)
{
    return str(reinterpret_cast<const char*>(bytes), n);
}

// Reads a datagram front to back; reads past the end give zero bytes and
// empty texts, so a truncated request cannot read past it.
struct ber_reader {
    const str& data;
    int64_t at = 0;
    int64_t end;

    explicit ber_reader(const str& d) : data(d), end(d.length()) {}
    unsigned char byte() { return at < end ? static_cast<unsigned char>(data.data()[at++]) : (at++, 0); }
    // A definite length, short form or long form with up to four bytes;
    // the indefinite form and longer forms, which no SNMP message uses,
    // read as 0.
    int64_t length()
    {
        const unsigned char first = byte();
        if (first < 0x80)
            return first;
        const int count = first & 0x7f;
        if (count == 0 || count > 4)
            return 0;
        int64_t value = 0;
        for (int i = 0; i < count; i++)
            value = (value << 8) | byte();
        return value;
    }
    str take(int64_t n)
    {
        const int64_t from = std::min(at, end);
        const int64_t count = std::min(n, end - from);
        at = n > end - at ? end + 1 : at + n;
        return count > 0 ? data.substr(int(from), int(count)) : str();
    }
    // One element as it stands (tag, length and content), as far as the
    // datagram holds it.
    str element()
    {
        const int64_t start = std::min(at, end);
        byte();
        take(length());
        return data.substr(int(start), int(std::min(at, end) - start));
    }
    bool done() const { return at >= end; }
};

// The content of an encoded OBJECT IDENTIFIER; false when the name is
// none.
bool oid_content(const str& name, str& content)
{
    ber_reader in(name);
    if (in.byte() != snmp_tag_oid)
        return false;
    content = in.take(in.length());
    return true;
}

// The arcs of an identifier's content (the first sub-identifier holds two).
std::vector<uint32_t> oid_arcs(str content)
{
    std::vector<uint32_t> arcs;
    if (content.is_empty())
        return arcs;
    const uint32_t first = ber_decode_subidentifier(content);
    arcs.push_back(first < 40 ? 0 : first < 80 ? 1 : 2);
    arcs.push_back(first - 40 * arcs[0]);
    while (!content.is_empty())
        arcs.push_back(ber_decode_subidentifier(content));
    return arcs;
}

str oid_of_arcs(const std::vector<uint32_t>& arcs)
{
    str content;
    for (size_t i = 1; i < arcs.size(); i++) {
        uint32_t value = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        unsigned char groups[5];
        int n = 0;
        do {
            groups[n++] = static_cast<unsigned char>(value & 0x7f);
            value >>= 7;
        } while (value != 0);
        while (n > 0) {
            n--;
            content.append_char(char(groups[n] | (n > 0 ? 0x80 : 0)));
        }
    }
    return ber_encode_tlv(snmp_tag_oid, content);
}

// Every object a walk visits, in identifier order: the system group's
// instances (x.0), then the private counters as the walk has always named
// them (without an instance), the indexed ones 14, 15 and 20 left out.
const std::vector<std::vector<uint32_t>>& walk_order()
{
    static const std::vector<std::vector<uint32_t>> objects = [] {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t x = 1; x <= last_system_object; x++)
            out.push_back({1, 3, 6, 1, 2, 1, 1, x, 0});
        for (uint32_t x = 1; x <= 21; x++)
            if (x != 14 && x != 15 && x != 20)
                out.push_back({1, 3, 6, 1, 4, 1, 32473, 1, x});
        return out;
    }();
    return objects;
}

uint32_t low_bits(int64_t value)
{
    return uint32_t(uint64_t(value));
}

// One private counter's type and value.
struct typed_value {
    unsigned char tag = snmp_tag_integer;
    uint32_t value = 0;
};

typed_value gauge(int64_t value)
{
    return {snmp_tag_gauge32, low_bits(value)};
}

typed_value counter(int64_t value)
{
    return {snmp_tag_counter32, low_bits(value)};
}

// The value of a private counter; false (logged) when it has none. Levels
// (rows, load, memory, seconds) are Gauge32, running totals Counter32,
// and a trunk's status code an INTEGER.
bool private_value(uint32_t id, str& rest, typed_value& out)
{
    switch (id) {
    case 1:
        out = gauge(tbl_cobjs.size());
        return true;
    case 2:
        out = gauge(tbl_registrations.size());
        return true;
    case 3:
        out = gauge(tbl_messages.size());
        return true;
    case 4:
        out = counter(call_counts.unanswered);
        return true;
    case 5:
        out = counter(call_counts.answered);
        return true;
    case 6:
        out = gauge(newest_load_sample());
        return true;
    case 7:
        out = counter(emails_sent);
        return true;
    case 8:
        out = counter(emails_dropped);
        return true;
    case 9:
        out = counter(0);
        return true;
    case 10:
        out = counter(int64_t(sip_received_count.load()));
        return true;
    case 11:
        out = counter(sip_packets_sent.load());
        return true;
    case 12:
        out = gauge(system_bytes_allocated.load(std::memory_order_relaxed));
        return true;
    case 13:
        out = gauge(tbl_legs.size());
        return true;
    case 14:
    case 15: {
        const uint32_t trunk = ber_decode_subidentifier(rest);
        if (trunk == 0 || trunk > 0x7fffffff || !tbl_trunks.row_exists(int(trunk))) {
            PBX_LOG(fac_snmp, 8, "SNMP: Invalid trunk %d for SNMP id %d", format_arg_uint(trunk), format_arg_uint(id));
            return false;
        }
        if (id == 14) {
            out = gauge(tbl_legs.count(col::legs::trunk, str(int(trunk), 0)));
            return true;
        }
        const str type = tbl_trunks.get(int(trunk), col::trunks::type);
        if (!type.equals("register") && !type.equals("options")) {
            PBX_LOG(fac_snmp, 8, "SNMP: Invalid trunk type for SNMP id %d", format_arg_uint(id));
            return false;
        }
        out = {snmp_tag_integer, uint32_t(tbl_trunks.get(int(trunk), col::trunks::status).to_int())};
        return true;
    }
    case 16:
        out = gauge(ns_to_seconds_rounded(ns_diff(monotonic_now(), process_start_time)));
        return true;
    case 17:
        out = counter(int64_t(rtp_timeout_notices));
        return true;
    case 18:
        out = counter(int64_t(call_timeout_notices));
        return true;
    case 19:
        out = gauge(tbl_registrations.count(col::registrations::event, str()));
        return true;
    case 20: {
        const uint32_t account = ber_decode_subidentifier(rest);
        out = gauge(account > 0x7fffffff ? 0 : update_registered_time(int(account)));
        return true;
    }
    case 21:
        out = counter(call_counts.talk_seconds);
        return true;
    default:
        PBX_LOG(fac_snmp, 3, "SNMP: no value for the private id %d", format_arg_uint(id));
        return false;
    }
}

// The system group's object x; false when this agent has none.
bool system_value(uint32_t x, const str& name, str& list)
{
    switch (x) {
    case 1:
        snmp_append_string_varbind(list, name, str("Tarvu PBX"));
        return true;
    case 2:
        snmp_append_varbind(list, name, snmp_tag_oid, bytes_of(private_prefix, sizeof private_prefix));
        return true;
    case 3: {
        // sysUpTime: hundredths of a second since the start.
        const int64_t hundredths = ns_diff(monotonic_now(), process_start_time) / 10000000;
        snmp_append_varbind(list, name, snmp_tag_timeticks, ber_encode_unsigned(low_bits(hundredths)));
        return true;
    }
    case 4:
        snmp_append_string_varbind(list, name,
                                   ctrl_read_registry(setting::email_list_performance).field(0, ';').trim(blanks));
        return true;
    case 5:
        snmp_append_string_varbind(list, name, ctrl_read_registry(setting::sys_name));
        return true;
    case 6:
        snmp_append_string_varbind(list, name, ctrl_read_registry(setting::sys_adr));
        return true;
    case 7:
        snmp_append_integer_varbind(list, name, services_offered);
        return true;
    default:
        return false;
    }
}

void send_answer(udp_socket& socket, const ip_address& source, int version, const str& community,
                 const str& request_id, int error_status, int error_index, const str& list)
{
    str pdu = ber_encode_tlv(snmp_tag_integer, request_id);
    pdu.append(ber_encode_tlv(snmp_tag_integer, ber_encode_integer(error_status)));
    pdu.append(ber_encode_tlv(snmp_tag_integer, ber_encode_integer(error_index)));
    pdu.append(ber_encode_tlv(tag_sequence, list));
    str message = ber_encode_tlv(snmp_tag_integer, ber_encode_integer(version));
    message.append(ber_encode_tlv(snmp_tag_octets, community));
    message.append(ber_encode_tlv(tag_response, pdu));
    socket.set_destination(source);
    socket.send(ber_encode_tlv(tag_sequence, message));
}

// An INTEGER's content as a number; contents longer than eight bytes
// are taken by their sign, as the largest or smallest value.
int64_t integer_of(const str& content)
{
    const int n = content.length();
    if (n == 0)
        return 0;
    const bool negative = static_cast<unsigned char>(content.at(0)) & 0x80;
    if (n > 8)
        return negative ? INT64_MIN : INT64_MAX;
    uint64_t value = negative ? ~uint64_t(0) : 0;
    for (int i = 0; i < n; i++)
        value = (value << 8) | static_cast<unsigned char>(content.at(i));
    return int64_t(value);
}

// What became of one binding.
enum class binding_outcome { answered, skipped, end_of_view, failed };

// Answers one binding of the request into the list: the object of the
// name, or with next set the object after it. Version 1 fails the request
// on a name without a value; version 2c answers it with an exception in
// its binding (RFC 3416 4.2.1, 4.2.2). reached is the name answered for,
// from which a GetBulk repetition goes on.
binding_outcome answer_binding(int version, bool next, unsigned char tag, const str& asked, str& list, str& reached)
{
    str name = asked;
    reached = asked;
    if (next) {
        name = snmp_next_oid(asked);
        if (name.is_empty()) {
            PBX_LOG(fac_snmp, 9, "SNMP: Last identifier");
            if (version == version_1)
                return binding_outcome::failed;
            snmp_append_varbind(list, asked, tag_end_of_mib_view, str());
            return binding_outcome::end_of_view;
        }
        reached = name;
    }
    if (tag != tag_sequence)
        return binding_outcome::skipped;
    const int before = list.length();
    if (!snmp_get_value(name, list)) {
        PBX_LOG(fac_snmp, 7, "SNMP: Received unknown object identifier %s", format_arg_str(hex_encode(name, false)));
        if (version == version_1)
            return binding_outcome::failed;
    }
    if (version == version_2c && list.length() == before)
        snmp_append_varbind(list, name, tag_no_such_object, str());
    else
        PBX_LOG(fac_snmp, 9, "SNMP: Processed object identifier %s", format_arg_str(hex_encode(name, false)));
    return binding_outcome::answered;
}

// One binding of a request: the tag of its element and its name.
struct request_binding {
    unsigned char tag;
    str name;
};

// RFC 3416 4.2.3: the first non_repeaters bindings once, as GetNext; the
// others max_repetitions times each, every round going on from where the
// round before reached, until the whole round is at the end of the view
// or the answer is full (the bindings that do not fit are left off).
str bulk_answer(const std::vector<request_binding>& bindings, int64_t non_repeaters, int64_t max_repetitions,
                int room)
{
    const size_t n = size_t(std::clamp<int64_t>(non_repeaters, 0, int64_t(bindings.size())));
    str list;
    str reached;
    auto fits = [&](int before) {
        if (list.length() <= room)
            return true;
        list = list.left(before);
        return false;
    };
    for (size_t i = 0; i < n; i++) {
        const int before = list.length();
        answer_binding(version_2c, true, bindings[i].tag, bindings[i].name, list, reached);
        if (!fits(before))
            return list;
    }
    std::vector<str> from;
    for (size_t i = n; i < bindings.size(); i++)
        from.push_back(bindings[i].name);
    if (from.empty())
        return list;
    for (int64_t round = 0; round < max_repetitions; round++) {
        bool all_ended = true;
        for (size_t r = 0; r < from.size(); r++) {
            const int before = list.length();
            if (answer_binding(version_2c, true, bindings[n + r].tag, from[r], list, reached) !=
                binding_outcome::end_of_view)
                all_ended = false;
            if (!fits(before))
                return list;
            from[r] = reached;
        }
        if (all_ended)
            break;
    }
    return list;
}

// What the log shows of the community: never the community itself.
str community_fingerprint(const str& community)
{
    return hex_encode(sha256_digest(community), false).left(8);
}

}  // namespace

str ber_encode_tlv(unsigned char tag, const str& content)
{
    const int n = content.length();
    // Up to 65535 bytes the directory's encoder writes the same lengths.
    if (n <= 65535)
        return ber_tlv(tag, content);
    str out;
    out.append_char(char(tag));
    out.append_char(char(0x83));
    out.append_char(char(n >> 16));
    out.append_char(char(n >> 8));
    out.append_char(char(n));
    out.append(content);
    return out;
}

str ber_encode_integer(int32_t value)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(uint32_t(value) >> (24 - 8 * i));
    // Drop leading bytes that only repeat the sign of the next one.
    int first = 0;
    while (first < 3 && ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) ||
                         (bytes[first] == 0xff && (bytes[first + 1] & 0x80))))
        first++;
    return bytes_of(bytes + first, 4 - first);
}

str ber_encode_unsigned(uint32_t value)
{
    unsigned char bytes[5] = {0};
    for (int i = 0; i < 4; i++)
        bytes[1 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    int first = 0;
    while (first < 4 && bytes[first] == 0x00 && !(bytes[first + 1] & 0x80))
        first++;
    return bytes_of(bytes + first, 5 - first);
}

uint32_t ber_decode_subidentifier(str& text)
{
    uint32_t value = 0;
    int at = 0;
    const int n = text.length();
    while (at < n) {
        const unsigned char b = static_cast<unsigned char>(text.data()[at++]);
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    text = text.substr_from(at);
    return value;
}

void snmp_append_varbind(str& list, const str& name, unsigned char tag, const str& content)
{
    str pair = name;
    pair.append(ber_encode_tlv(tag, content));
    list.append(ber_encode_tlv(tag_sequence, pair));
}

void snmp_append_integer_varbind(str& list, const str& name, int32_t value)
{
    snmp_append_varbind(list, name, snmp_tag_integer, ber_encode_integer(value));
}

void snmp_append_string_varbind(str& list, const str& name, const str& text)
{
    snmp_append_varbind(list, name, snmp_tag_octets, text);
}

bool snmp_get_value(const str& name, str& list)
{
    str content;
    if (!oid_content(name, content))
        return false;
    // Every name a poller asks for passes here: a debugging line.
    PBX_LOG(fac_snmp, 9, "OID %s", format_arg_str(hex_encode(content, false)));
    if (ber_decode_subidentifier(content) != 43 || ber_decode_subidentifier(content) != 6 ||
        ber_decode_subidentifier(content) != 1)
        return false;
    const uint32_t branch = ber_decode_subidentifier(content);
    if (branch == 2) {
        if (ber_decode_subidentifier(content) != 1 || ber_decode_subidentifier(content) != 1)
            return false;
        return system_value(ber_decode_subidentifier(content), name, list);
    }
    if (branch != 4 || ber_decode_subidentifier(content) != 1 || ber_decode_subidentifier(content) != 32473 ||
        ber_decode_subidentifier(content) != 1)
        return false;
    const uint32_t id = ber_decode_subidentifier(content);
    if (id == 0 || id > 21) {
        PBX_LOG(fac_snmp, 8, "SNMP: Unknown ID %d", format_arg_uint(id));
        return true;
    }
    typed_value value;
    if (!private_value(id, content, value))
        return false;
    snmp_append_varbind(list, name, value.tag,
                        value.tag == snmp_tag_integer ? ber_encode_integer(int32_t(value.value))
                                                      : ber_encode_unsigned(value.value));
    return true;
}

str snmp_next_oid(const str& name)
{
    str content;
    if (!oid_content(name, content))
        return str();
    const std::vector<uint32_t> arcs = oid_arcs(content);
    for (const std::vector<uint32_t>& object : walk_order())
        if (std::lexicographical_compare(arcs.begin(), arcs.end(), object.begin(), object.end()))
            return oid_of_arcs(object);
    return str();
}

void snmp_handle_packet(udp_socket& socket, const str& data, const ip_address& source)
{
    { resource_usage_scope scope("SNMP"); }
    const str trusted = ctrl_read_registry(setting::snmp_trusted_ip).trim(blanks);
    if (!address_in_list(source.ip, trusted)) {
        PBX_LOG(fac_snmp, 5, "SNMP: Received packet from non-trusted source %s", format_arg_str(source.to_string()));
        return;
    }
    if (data.is_empty())
        return;
    ber_reader in(data);
    if (in.byte() != tag_sequence) {
        PBX_LOG(fac_snmp, 5, "SNMP: Not a SNMP PDU (packet ignored)");
        return;
    }
    in.length();
    // Version 1 (0) or 2c (1), then the community; both versions share the
    // community check and the objects.
    const str community = ctrl_read_registry(setting::ip_snmp_community);
    const bool integer = in.byte() == snmp_tag_integer && in.length() == 1;
    const int version = in.byte();
    const bool named = integer && (version == version_1 || version == version_2c) && in.byte() == snmp_tag_octets &&
                       in.length() == community.length() && in.take(community.length()) == community;
    if (!named) {
        if (is_log_enabled(fac_snmp, 5))
            PBX_LOG(fac_snmp, 5, "SNMP: Expecting SNMPv1 community \"%s\" (packet ignored)",
                    format_arg_str(community_fingerprint(community)));
        return;
    }
    const int64_t pdu_start = in.at;
    const unsigned char kind = in.byte();
    // GetBulk exists from version 2c on (RFC 3416).
    if (kind != tag_get && kind != tag_get_next && (kind != tag_get_bulk || version != version_2c)) {
        // The dump starts after the community, which never reaches a log.
        if (is_log_enabled(fac_snmp, 5))
            log_add_message_global(fac_snmp, 5, 0, str("SNMP: Expecting GET (packet ignored)"),
                                   is_log_enabled(fac_snmp, 9)
                                       ? hex_encode(data.substr_from(int(std::min(pdu_start, in.end))), false)
                                       : str());
        return;
    }
    in.length();
    in.byte();
    const str request_id = in.take(in.length());
    // error-status and error-index; in a GetBulk non-repeaters and
    // max-repetitions.
    int64_t fields[2];
    for (int64_t& field : fields) {
        in.byte();
        field = integer_of(in.take(in.length()));
    }
    in.byte();
    const str varbinds = in.take(in.length());

    std::vector<request_binding> bindings;
    for (ber_reader items(varbinds); !items.done();) {
        const unsigned char tag = items.byte();
        const str content = items.take(items.length());
        ber_reader pair(content);
        bindings.push_back(request_binding{tag, pair.element()});
    }
    if (kind == tag_get_bulk) {
        const int room = max_answer_bytes - community.length() - request_id.length() - 32;
        send_answer(socket, source, version, community, request_id, 0, 0,
                    bulk_answer(bindings, fields[0], fields[1], room));
        return;
    }
    str list;
    str reached;
    for (size_t i = 0; i < bindings.size(); i++) {
        if (answer_binding(version, kind == tag_get_next, bindings[i].tag, bindings[i].name, list, reached) ==
            binding_outcome::failed) {
            // RFC 1157 4.1.2: the request's own bindings come back, with
            // the index (from 1) of the one that failed.
            send_answer(socket, source, version, community, request_id, error_no_such_name, int(i + 1), varbinds);
            return;
        }
    }
    send_answer(socket, source, version, community, request_id, 0, 0, list);
}
