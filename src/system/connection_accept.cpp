#include "system/connection_accept.h"

#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/listen_port.h"
#include "net/listeners.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "sip/sip_sending.h"
#include "system/threads.h"
#include "web/connection/tcp_connection.h"
#include "web/ftp/ftp_server.h"

void accept_connection(listen_port& listener)
{
    int maximum = ctrl_read_registry(setting::http_threads).to_int();
    int count = int(connection_map.size());
    if (count >= maximum) {
        tcp_connection refused;
        refused.socket.accept(listener);
        PBX_LOG(fac_webserver, 3, "Current number of requests %d has reached maximum %d, connections not accepted", format_arg_int(count),
                format_arg_int(maximum));
        return;
    }
    const int64_t id = next_connection_id;
    tcp_connection& connection = connection_map[id];
    connection.id = id;
    connection.is_tls = listener.secure;
    connection.kind = listener.kind;
    connection.accept_from(listener);
    if (!connection.socket.is_open()) {
        PBX_LOG(fac_webserver, 3, "Could not accept connection");
        connection_map.erase(id);
        next_connection_id++;
        return;
    }
    ip_address peer = connection.socket.get_peer_address();
    int list = listener.kind == listener_sip ? 2 : 3;
    int verdict = check_address_lists(peer, list);
    if (verdict < 0) {
        int hold = int(int64_t(maximum - count) * ctrl_read_registry(setting::max_tcp_keep).to_int() / maximum);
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
        ftp_data_accepted(connection);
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
