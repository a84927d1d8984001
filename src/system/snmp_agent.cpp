#include "system/snmp_agent.h"

#include <algorithm>
#include <cstring>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/udp_socket.h"
#include "pbx/account_phones.h"
#include "pbx/call_finish.h"
#include "server/sip_packet_events.h"
#include "services/ldap/ber.h"
#include "server/system_notices.h"
#include "services/mail_queue.h"
#include "sip/sip_entry.h"
#include "system/maintenance.h"
#include "system/performance_probe.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/startup.h"

namespace {

const str blanks(" \t\r\n");
constexpr unsigned char tag_sequence = 0x30, tag_integer = 0x02, tag_octets = 0x04, tag_oid = 0x06,
                         tag_get = 0xA0, tag_get_next = 0xA1, tag_response = 0xA2;
// 1.3.6.1.4.1.32473.1: the private counters.
const unsigned char private_prefix[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x81, 0xfd, 0x59, 0x01};

str bytes_of(const unsigned char* bytes, int n)
{
    return str(reinterpret_cast<const char*>(bytes), n);
}

// Reads a datagram front to back; reads past the end give zero bytes and
// empty texts, so a truncated request cannot read past it.
struct ber_reader {
    const str& data;
    int at = 0;
    int end;

    ber_reader(const str& d, int limit) : data(d), end(limit) {}
    unsigned char byte() { return at < end ? static_cast<unsigned char>(data.data()[at++]) : (at++, 0); }
    str take(int n)
    {
        const int from = at < end ? at : end;
        const int count = n < end - from ? n : end - from;
        at += n;
        return count > 0 ? data.substr(from, count) : str();
    }
    bool done() const { return at >= end; }
};

void append_varbind(str& list, const str& name, unsigned char tag, const str& content)
{
    str pair = name;
    pair.append(ber_encode_tlv(tag, content));
    list.append(ber_encode_tlv(tag_sequence, pair));
}

int32_t low_bits(int64_t value)
{
    return int32_t(uint32_t(uint64_t(value)));
}

// The value of a private counter; false (logged) when it has none.
bool private_value(uint32_t id, str& rest, int32_t& value)
{
    switch (id) {
    case 1:
        value = tbl_cobjs.size();
        return true;
    case 2:
        value = tbl_registrations.size();
        return true;
    case 3:
        value = tbl_messages.size();
        return true;
    case 4:
        value = call_counts.unanswered;
        return true;
    case 5:
        value = call_counts.answered;
        return true;
    case 6:
        value = newest_load_sample();
        return true;
    case 7:
        value = low_bits(emails_sent);
        return true;
    case 8:
        value = low_bits(emails_dropped);
        return true;
    case 9:
        value = 0;
        return true;
    case 10:
        value = low_bits(int64_t(sip_received_count.load()));
        return true;
    case 11:
        value = low_bits(sip_packets_sent.load());
        return true;
    case 12:
        value = low_bits(system_bytes_allocated.load(std::memory_order_relaxed));
        return true;
    case 13:
        value = tbl_legs.size();
        return true;
    case 14:
    case 15: {
        const uint32_t trunk = ber_decode_subidentifier(rest);
        if (trunk == 0 || trunk > 0x7fffffff || !tbl_trunks.row_exists(int(trunk))) {
            PBX_LOG(fac_snmp, 8, "SNMP: Invalid trunk %u for SNMP id %u", format_arg_uint(trunk), format_arg_uint(id));
            return false;
        }
        if (id == 14) {
            value = tbl_legs.count(col::legs::trunk, str(int(trunk), 0));
            return true;
        }
        const str type = tbl_trunks.get(int(trunk), col::trunks::type);
        if (!type.equals("register") && !type.equals("options")) {
            PBX_LOG(fac_snmp, 8, "SNMP: Invalid trunk type for SNMP id %u", format_arg_uint(id));
            return false;
        }
        value = tbl_trunks.get(int(trunk), col::trunks::status).to_int();
        return true;
    }
    case 16:
        value = low_bits(ns_to_seconds_rounded(ns_diff(monotonic_now(), process_start_time)));
        return true;
    case 17:
        value = int32_t(rtp_timeout_notices);
        return true;
    case 18:
        value = int32_t(call_timeout_notices);
        return true;
    case 19:
        value = tbl_registrations.count(col::registrations::event, str());
        return true;
    case 20: {
        const uint32_t account = ber_decode_subidentifier(rest);
        value = low_bits(account > 0x7fffffff ? 0 : update_registered_time(int(account)));
        return true;
    }
    case 21:
        value = low_bits(call_counts.talk_seconds);
        return true;
    default:
        return false;
    }
}

void send_answer(udp_socket& socket, const ip_address& source, const str& community, const str& request_id,
                 int error_status, int error_index, const str& list)
{
    str pdu = ber_encode_tlv(tag_integer, request_id);
    pdu.append(ber_encode_tlv(tag_integer, ber_encode_integer(error_status)));
    pdu.append(ber_encode_tlv(tag_integer, ber_encode_integer(error_index)));
    pdu.append(ber_encode_tlv(tag_sequence, list));
    str message = ber_encode_tlv(tag_integer, ber_encode_integer(0));
    message.append(ber_encode_tlv(tag_octets, community));
    message.append(ber_encode_tlv(tag_response, pdu));
    socket.set_destination(source);
    socket.send(ber_encode_tlv(tag_sequence, message));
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

void snmp_append_integer_varbind(str& list, const str& name, int32_t value)
{
    append_varbind(list, name, tag_integer, ber_encode_integer(value));
}

void snmp_append_string_varbind(str& list, const str& name, const str& text)
{
    append_varbind(list, name, tag_octets, text);
}

bool snmp_get_value(const str& name, str& list)
{
    if (name.length() < 2 || static_cast<unsigned char>(name.data()[0]) != tag_oid)
        return false;
    str content = name.substr(2, std::min(name.length() - 2, int(static_cast<unsigned char>(name.data()[1]))));
    PBX_LOG(fac_general, 0, "OID %s", format_arg_str(hex_encode(content, false)));
    if (ber_decode_subidentifier(content) != 43 || ber_decode_subidentifier(content) != 6 ||
        ber_decode_subidentifier(content) != 1)
        return false;
    const uint32_t branch = ber_decode_subidentifier(content);
    if (branch == 2) {
        if (ber_decode_subidentifier(content) != 1 || ber_decode_subidentifier(content) != 1)
            return false;
        switch (ber_decode_subidentifier(content)) {
        case 1:
            snmp_append_string_varbind(list, name, str("Tarvu PBX"));
            return true;
        case 2:
            append_varbind(list, name, tag_oid, bytes_of(private_prefix, sizeof private_prefix));
            return true;
        case 4:
            snmp_append_string_varbind(
                list, name, ctrl_read_registry(setting::email_list_performance).field(0, ';').trim(blanks));
            return true;
        case 5:
            snmp_append_string_varbind(list, name, ctrl_read_registry(setting::sys_name));
            return true;
        case 6:
            snmp_append_string_varbind(list, name, ctrl_read_registry(setting::sys_adr));
            return true;
        default:
            return false;
        }
    }
    if (branch != 4 || ber_decode_subidentifier(content) != 1 || ber_decode_subidentifier(content) != 32473 ||
        ber_decode_subidentifier(content) != 1)
        return false;
    const uint32_t id = ber_decode_subidentifier(content);
    if (id == 0 || id > 21) {
        PBX_LOG(fac_snmp, 8, "SNMP: Unknown ID %u", format_arg_uint(id));
        return true;
    }
    int32_t value = 0;
    if (!private_value(id, content, value))
        return false;
    snmp_append_integer_varbind(list, name, value);
    return true;
}

str snmp_next_oid(const str& name)
{
    constexpr int prefix = int(sizeof private_prefix);
    if (name.length() < 2 + prefix || static_cast<unsigned char>(name.data()[0]) != tag_oid)
        return str();
    const int length = static_cast<unsigned char>(name.data()[1]);
    if (length < prefix || length > name.length() - 2 ||
        memcmp(name.data() + 2, private_prefix, sizeof private_prefix) != 0)
        return str();
    unsigned char next[2 + 256];
    memcpy(next, name.data(), size_t(2 + length));
    if (length == prefix) {
        next[1] = static_cast<unsigned char>(length + 1);
        next[2 + length] = 0x01;
        return bytes_of(next, 3 + length);
    }
    str rest = name.substr(2 + prefix, length - prefix);
    const uint32_t c = ber_decode_subidentifier(rest);
    if (c > 20)
        return str();
    next[1 + length] = static_cast<unsigned char>(c == 13 ? 16 : c == 19 ? 21 : c + 1);
    return bytes_of(next, 2 + length);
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
    ber_reader in(data, data.length());
    if (in.byte() != tag_sequence) {
        PBX_LOG(fac_snmp, 5, "SNMP: Not a SNMP PDU (packet ignored)");
        return;
    }
    in.byte();
    const str community = ctrl_read_registry(setting::ip_snmp_community);
    static const unsigned char version[] = {tag_integer, 0x01, 0x00, tag_octets};
    const bool named = community.length() < 128 && in.take(4) == bytes_of(version, 4) &&
                       in.byte() == community.length() && in.take(community.length()) == community;
    if (!named) {
        PBX_LOG(fac_snmp, 5, "SNMP: Expecting SNMPv1 community \"%s\" (packet ignored)", format_arg_str(community));
        return;
    }
    const unsigned char kind = in.byte();
    if (kind != tag_get && kind != tag_get_next) {
        if (is_log_enabled(fac_snmp, 5))
            log_add_message_global(fac_snmp, 5, 0, str("SNMP: Expecting GET (packet ignored)"),
                                   is_log_enabled(fac_snmp, 9) ? hex_encode(data, false) : str());
        return;
    }
    in.byte();
    in.byte();
    const str request_id = in.take(in.byte());
    in.take(6);
    in.byte();
    const str varbinds = in.take(in.byte());

    ber_reader items(varbinds, varbinds.length());
    str list;
    int handled = 0;
    while (!items.done()) {
        const unsigned char tag = items.byte();
        const str content = items.take(items.byte());
        str name = content.length() > 2 ? content.substr(0, content.length() - 2) : str();
        if (kind == tag_get_next) {
            name = snmp_next_oid(name);
            if (name.is_empty()) {
                PBX_LOG(fac_snmp, 9, "SNMP: Last identifier");
                send_answer(socket, source, community, request_id, 2, handled, str());
                return;
            }
        }
        if (tag != tag_sequence) {
            handled++;
            continue;
        }
        if (!snmp_get_value(name, list)) {
            PBX_LOG(fac_snmp, 7, "SNMP: Received unknown object identifier %s", format_arg_str(hex_encode(name, false)));
            send_answer(socket, source, community, request_id, 2, handled, str());
            return;
        }
        PBX_LOG(fac_snmp, 9, "SNMP: Processed object identifier %s", format_arg_str(hex_encode(name, false)));
        handled++;
    }
    send_answer(socket, source, community, request_id, 0, 0, list);
}
