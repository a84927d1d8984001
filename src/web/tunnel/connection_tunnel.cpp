#include "web/tunnel/connection_tunnel.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/framing.h"
#include "net/tunnel_client.h"
#include "net/watched_addresses.h"
#include "server/received_sip.h"
#include "sip/packet_assembly.h"
#include "sip/sip_sending.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "tls/tls_parameters.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/rest_access.h"

int64_t tunnel_sip_udp_calls = 0;

namespace {

// Access list numbers (net/access_list.h).
constexpr int udp_list = 1;
constexpr int tcp_list = 2;
constexpr int http_list = 3;

// Element tags inside a PDU.
constexpr int element_data = 1;
constexpr int element_remote = 2;
constexpr int element_local = 3;

// PDU types toward the relay.
constexpr int to_relay_stream = 1;
constexpr int to_relay_datagram = 2;

// The raw address and the port in 2 bytes, big-endian.
str packed(const ip_address& address)
{
    str out = address.ip;
    out.append(str(static_cast<char>((address.port >> 8) & 0xff), static_cast<char>(address.port & 0xff)));
    return out;
}

struct pdu_elements {
    str data;
    ip_address remote;
    ip_address local;
};

// Later elements of a tag replace earlier ones; unknown tags are skipped; a
// cut element ends the reading.
pdu_elements read_elements(const str& payload)
{
    pdu_elements e;
    str rest = payload;
    int tag = 0;
    str value;
    while (tunnel_next_pdu(rest, tag, value)) {
        switch (tag) {
        case element_data:
            e.data = value;
            break;
        case element_remote:
            e.remote = tunnel_read_address(value);
            break;
        case element_local:
            e.local = tunnel_read_address(value);
            break;
        default:
            break;
        }
    }
    return e;
}

void send_pdu(tcp_connection& tunnel, int type, const str& payload)
{
    tunnel.send(tunnel_encode_element(type, payload));
    tunnel.flush();
}

// RFC 5389 section 15.1 (and RFC 3489 11.2.1): a Binding Success Response
// that copies the 16 bytes after the request's length field (cookie and
// transaction id) and carries the source as MAPPED-ADDRESS.
str stun_binding_success(const str& request, const ip_address& source)
{
    const bool v6 = source.ip.length() == 16;
    str attribute("\x00\x01", 2);
    const int value_length = 4 + source.ip.length();
    attribute.append(str(static_cast<char>(0), static_cast<char>(value_length)));
    attribute.append(str(static_cast<char>(0), static_cast<char>(v6 ? 2 : 1)));
    attribute.append(str(static_cast<char>((source.port >> 8) & 0xff), static_cast<char>(source.port & 0xff)));
    attribute.append(source.ip);
    str out("\x01\x01", 2);
    out.append(str(static_cast<char>((attribute.length() >> 8) & 0xff), static_cast<char>(attribute.length() & 0xff)));
    out.append(request.substr(4, 16));
    out.append(attribute);
    return out;
}

// The weight of a tunnelled datagram of an unlisted source toward automatic
// black-listing.
int datagram_weight(const str& data)
{
    auto begins = [&](const char* prefix) {
        const str p(prefix);
        return data.length() >= p.length() && data.left(p.length()) == p;
    };
    if (begins("REGISTER "))
        return 16;
    if (begins("INVITE "))
        return 32;
    if (begins("SUBSCRIBE ") && data.find(str("response=")) >= 0)
        return 0;
    return 1;
}

int connection_kind_of(int type)
{
    switch (type) {
    case 2:
    case 3:
        return connection_sip;
    case 6:
    case 7:
        return connection_ldap;
    case 4:
    case 5:
        return connection_detect;
    default:
        PBX_LOG(fac_webserver, 3, "Tunnel: stream PDU of the unknown type %d", format_arg_int(type));
        return connection_detect;
    }
}

// Makes the tunnelled connection of the remote address; 0 when it is
// refused.
int64_t create_tunnelled_connection(tcp_connection& tunnel, int type, const pdu_elements& e, time_ns now)
{
    const int list = type <= 3 ? tcp_list : http_list;
    const int verdict = check_address_lists(e.remote, list);
    const int maximum = ctrl_read_registry(setting::http_threads).to_int();
    const int open = int(connection_map.size());
    if (verdict < 0) {
        const int hold = maximum > 0 ? int(int64_t(maximum - open) * ctrl_read_registry(setting::max_tcp_keep).to_int() /
                                           maximum)
                                     : 0;
        PBX_LOG(fac_webserver, 8, "Accepted connection from blacklisted address %s for %d ms",
                format_arg_str(e.remote.to_string()), format_arg_int(hold));
        return 0;
    }
    // Tunnelled connections hold memory like accepted ones: they share the
    // connection limit.
    if (open >= maximum) {
        PBX_LOG(fac_webserver, 3, "Current number of requests %d has reached maximum %d, connections not accepted",
                format_arg_int(open), format_arg_int(maximum));
        return 0;
    }
    const int64_t id = next_connection_id++;
    tcp_connection& c = connection_map[id];
    c.id = id;
    c.kind = connection_kind_of(type);
    // Type 3 is SIP that the relay decrypted: its answers go back as they
    // are, since no TLS handshake ever runs on this connection. Types 5 and
    // 7 carry TLS records end to end.
    c.is_tls = type == 5 || type == 7;
    if (c.is_tls) {
        set_tls_parameters(c.tls);
        c.tls.set_sessions_enabled(true);
    }
    c.socket.attach_to_connection(static_cast<int>(tunnel.id), e.remote, e.local);
    tunnelled_connections[e.remote] = id;
    const str address = ip_to_string(e.remote.ip, true);
    if (c.kind == connection_sip && is_watched_address(e.remote.ip))
        PBX_LOG(fac_packets, 5, "Accept connection %d from %s", format_arg_int64(id), format_arg_str(address));
    else
        PBX_LOG(fac_webserver, 9, "Accept connection %d from %s", format_arg_int64(id), format_arg_str(address));
    if (verdict == 0)
        record_auth_failure(now, e.remote, 2, list, str("accept"), str());
    c.set_idle_timeout(c.kind == connection_sip ? 8 : ctrl_read_registry(setting::web_timeout).to_int());
    return id;
}

} // namespace

bool tunnel_next_pdu(str& buffer, int& type, str& value)
{
    if (buffer.length() < 4)
        return false;
    const unsigned char* b = buffer.bytes();
    const int64_t length = (int64_t(b[1]) << 16) | (int64_t(b[2]) << 8) | b[3];
    if (int64_t(buffer.length()) < length + 4)
        return false;
    type = b[0];
    value = buffer.substr(4, static_cast<int>(length));
    buffer = buffer.substr_from(static_cast<int>(length) + 4);
    return true;
}

str tunnel_encode_element(int type, const str& value)
{
    const int length = value.length();
    str out(static_cast<char>(type & 0xff), static_cast<char>((length >> 16) & 0xff),
            static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff));
    out.append(value);
    return out;
}

ip_address tunnel_read_address(const str& value)
{
    return packed_to_ip_address(value);
}

bool tunnel_may_open(const tcp_connection& connection)
{
    const ip_address peer = connection.socket.get_peer_address();
    // List 0: the operator's lists alone, not the timed entries of logins.
    if (check_address_lists(peer, 0) > 0)
        return true;
    const int maximum = ctrl_read_registry(setting::http_threads).to_int();
    const int open = int(connection_map.size());
    const int hold =
        maximum > 0 ? int(int64_t(maximum - open) * ctrl_read_registry(setting::max_tcp_keep).to_int() / maximum) : 0;
    PBX_LOG(fac_webserver, 8, "Accepted connection from blacklisted address %s for %d ms",
            format_arg_str(peer.to_string()), format_arg_int(hold));
    return false;
}

void tunnel_on_input(tcp_connection& t, time_ns now)
{
    int type = 0;
    str payload;
    while (tunnel_next_pdu(t.input, type, payload)) {
        switch (type) {
        case 1:
            note_admin_login(t);
            tunnel_on_udp_pdu(t, payload, now);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            note_admin_login(t);
            tunnel_on_stream_pdu(t, type, payload, now);
            break;
        default:
            PBX_LOG(fac_webserver, 8, "Tunnel: PDU of the unknown type %d dropped", format_arg_int(type));
            break;
        }
        // A stream PDU may have removed connections; the tunnel itself is
        // only removed by the main loop, so t stays valid.
    }
}

void tunnel_on_udp_pdu(tcp_connection& t, const str& payload, time_ns now)
{
    const pdu_elements e = read_elements(payload);
    resource_usage_scope scope("SIP tunnel UDP", e.data);
    if (check_address_lists(e.remote, udp_list) < 0)
        return;
    const str& data = e.data;
    if (data.length() >= 8 && (data.bytes()[0] == 0 || data.bytes()[0] == 1)) {
        const int message_type = (data.bytes()[0] << 8) | data.bytes()[1];
        // A binding request's header is 20 bytes; a shorter one cannot be
        // answered.
        if (message_type == 1 && data.length() >= 20) {
            str answer = tunnel_encode_element(element_local, packed(e.remote));
            answer.append(tunnel_encode_element(element_data, stun_binding_success(data, e.remote)));
            send_pdu(t, to_relay_datagram, answer);
        }
        return;
    }
    if (data.length() <= 4)
        return;
    if (cut_sip_message(data).is_empty()) {
        const str shown = data.left(100);
        PBX_LOG(fac_sip, 8, "Illegal pdu(%s=%d): %s", format_arg_str(e.remote.to_string()), format_arg_int(data.length()),
                format_arg_str(hex_encode(shown, false)));
        return;
    }
    post_received_sip(format("tud:%d:%s:%d", format_arg_int64(t.id), format_arg_str(hex_encode(e.local.ip, false)),
                             format_arg_int(e.local.port)),
                      data, e.remote, e.local, str("udp"));
    if (check_address_lists(e.remote, udp_list) == 0) {
        const int weight = datagram_weight(data);
        if (weight > 0)
            record_auth_failure(now, e.remote, weight, udp_list, str("SIP"), data);
    }
}

void tunnel_on_stream_pdu(tcp_connection& t, int type, const str& payload, time_ns now)
{
    const pdu_elements e = read_elements(payload);
    auto found = tunnelled_connections.find(e.remote);
    if (found != tunnelled_connections.end() && connection_map.find(found->second) == connection_map.end()) {
        tunnelled_connections.erase(found);
        found = tunnelled_connections.end();
    }
    if (found == tunnelled_connections.end()) {
        if (e.data.is_empty())
            return;
        if (create_tunnelled_connection(t, type, e, now) == 0)
            return;
        found = tunnelled_connections.find(e.remote);
        if (found == tunnelled_connections.end())
            return;
    }
    const int64_t id = found->second;
    auto it = connection_map.find(id);
    if (it == connection_map.end())
        return;
    if (e.data.is_empty()) {
        remove_connection(id);
        return;
    }
    tcp_connection& c = it->second;
    c.restart_idle_timer();
    switch (type) {
    case 2:
    case 3: {
        const char* kind = type == 2 ? "tc" : "tl";
        post_received_sip(format("t%s:%d:%d:%s:%d", format_arg_cstr(kind), format_arg_int64(t.id), format_arg_int64(id),
                                 format_arg_str(hex_encode(e.remote.ip, false)), format_arg_int(e.remote.port)),
                          e.data, e.remote, e.local, str(type == 2 ? "tcp" : "tls"));
        break;
    }
    default:
        on_input(c, e.data, now);
        break;
    }
}

void tunnel_send_stream(int64_t tunnel_id, const ip_address& remote, const str& bytes)
{
    auto it = connection_map.find(tunnel_id);
    if (it == connection_map.end())
        return;
    str payload = tunnel_encode_element(element_local, packed(remote));
    payload.append(tunnel_encode_element(element_data, bytes));
    send_pdu(it->second, to_relay_stream, payload);
}

void tunnel_send_sip_udp(int domain, int call_port, int64_t tunnel_id, const str& pieces, const str& rtp_port,
                         const ip_address& local, const ip_address& destination)
{
    tunnel_sip_udp_calls++;
    str cseq_method;
    const str packet = assemble_sip_packet(pieces, local, rtp_port, str("udp"), cseq_method);
    auto it = connection_map.find(tunnel_id);
    if (it == connection_map.end())
        return;
    str payload = tunnel_encode_element(element_local, packed(destination));
    payload.append(tunnel_encode_element(element_data, packet));
    send_pdu(it->second, to_relay_datagram, payload);
    log_sip_packet(domain, call_port, packet, cseq_method, "Tx", local, destination);
}
