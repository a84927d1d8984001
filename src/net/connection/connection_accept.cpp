#include "net/connection/connection_accept.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/connection/tcp_connection.h"
#include "net/listen_port.h"
#include "net/listeners.h"
#include "net/watched_addresses.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// 127.0.0.1 and ::1: a client on this machine itself.
bool is_own_machine(const str& ip)
{
    static const str v4("\x7f\x00\x00\x01", 4);
    static const str v6 = str(char(0), 15) + str(char(1), 1);
    return ip == v4 || ip == v6;
}

// One address may hold at most a quarter of the connections (but never
// fewer than connections_per_address_floor), so that one peer cannot take
// the room that the others need, nor push them out one by one.
constexpr int connections_per_address_floor = 64;
// Beyond the limit, this many more connections are kept for white-listed
// addresses and for this machine, so that an administrator still gets in
// while strangers fill every other place.
constexpr int reserved_connections = 16;

} // namespace

void accept_connection(listen_port& listener)
{
    int maximum = ctrl_read_registry(setting::http_threads).to_int();
    int count = int(connection_map.size());
    // Accepted first, so that who connects decides whether there is room.
    tcp_socket incoming;
    incoming.accept(listener);
    const ip_address peer = incoming.get_peer_address();
    const int list = listener.kind == listener_sip ? 2 : 3;
    const int verdict = incoming.is_open() ? check_address_lists(peer, list) : 0;
    const bool privileged = verdict > 0 || is_own_machine(peer.ip);
    if (incoming.is_open() && !privileged) {
        const int per_address = maximum / 4 > connections_per_address_floor ? maximum / 4 : connections_per_address_floor;
        const int held = connections_from_address(peer.ip);
        if (held >= per_address) {
            PBX_LOG(fac_webserver, 6, "Connection from %s refused: its address holds %d connections already",
                    format_arg_str(peer.to_string()), format_arg_int(held));
            return;
        }
    }
    if (incoming.is_open() && count >= maximum) {
        // An idle connection, or one that keeps its head or a stranger's
        // body waiting, gives way before anybody is refused.
        const int64_t giving_way = connection_to_give_way();
        if (giving_way != 0) {
            PBX_LOG(fac_webserver, 7, "Connection %d from %s closed to make room for %s", format_arg_int64(giving_way),
                    format_arg_str(connection_map[giving_way].socket.get_peer_address().to_string()),
                    format_arg_str(peer.to_string()));
            remove_connection(giving_way);
            count = int(connection_map.size());
        }
    }
    if (count >= maximum && !(privileged && count < maximum + reserved_connections)) {
        PBX_LOG(fac_webserver, 3, "Current number of requests %d has reached maximum %d, connections not accepted", format_arg_int(count),
                format_arg_int(maximum));
        return;
    }
    const int64_t id = next_connection_id;
    tcp_connection& connection = connection_map[id];
    connection.id = id;
    connection.is_tls = listener.secure;
    connection.kind = listener.kind;
    connection.adopt(incoming);
    if (!connection.socket.is_open()) {
        PBX_LOG(fac_webserver, 3, "Could not accept connection");
        connection_map.erase(id);
        next_connection_id++;
        return;
    }
    if (verdict < 0) {
        int hold = maximum > 0 ? int(int64_t(maximum - count) * ctrl_read_registry(setting::max_tcp_keep).to_int() / maximum) : 0;
        PBX_LOG(fac_webserver, 8, "Accept connection from blacklisted address %s for %d ms", format_arg_str(peer.to_string()),
                format_arg_int(hold));
        if (hold < 10)
            connection_map.erase(id);
        else
            connection.arm_idle_timer(hold, true);
        next_connection_id++;
        return;
    }
    const str address = ip_to_string(peer.ip, true);
    if (listener.kind == listener_sip && is_watched_address(peer.ip))
        PBX_LOG(fac_packets, 5, "Accept connection %d from %s", format_arg_int64(id), format_arg_str(address));
    else
        PBX_LOG(fac_webserver, 9, "Accept connection %d from %s", format_arg_int64(id), format_arg_str(address));
    connection.tls.set_sessions_enabled(true);
    if (verdict > 0)
        reset_connection_count(peer.ip, list);
    else
        record_auth_failure(time_ns::now(), peer, 2, list, str("accept"), str());
    switch (listener.kind) {
    case listener_sip:
        connection.set_idle_timeout(8);
        break;
    case listener_ftp:
        connection.send(str("220 Tarvu PBX.\r\n"));
        PBX_LOG(fac_webserver, 8, "FTP: > 220 Tarvu PBX.");
        connection.set_idle_timeout(3);
        break;
    case listener_ftp_data:
        connection.set_idle_timeout(ctrl_read_registry(setting::web_timeout).to_int());
        hooks::ftp_data_accepted(connection);
        break;
    default:
        connection.set_idle_timeout(ctrl_read_registry(setting::web_timeout).to_int());
        break;
    }
    next_connection_id++;
}

int get_http_port(bool secure, const str& address_bytes)
{
    ctrl_run_mutex.must_own("get_http_port", 1);
    for (const listen_port& port : listener_list)
        if ((port.kind == 0 || port.kind == 1) && port.get_address().length() == address_bytes.length() && port.secure == secure)
            return port.get_port();
    return 0;
}

str get_ldap_port(bool secure, const str& address_bytes)
{
    ctrl_run_mutex.must_own("get_ldap_port", 1);
    for (const listen_port& port : listener_list)
        if (port.kind == listener_ldap && port.get_address().length() == address_bytes.length() && port.secure == secure)
            return format("%d", format_arg_int(port.get_port()));
    return str();
}
