#include "net/tunnel_client.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "core/hostport.h"
#include "net/plain_client.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/resource_usage.h"
#include "tls/tls_parameters.h"
#include "core/hooks.h"
#include "net/connection/tcp_connection.h"

namespace {

constexpr int64_t refresh_ns = 30 * 1000000000LL;
constexpr int http_access_list = 3;

std::map<ip_address, int64_t>& connection_table()
{
    static never_destroyed<std::map<ip_address, int64_t>> table;
    return table.value;
}

void log_global(int facility, int level, const str& text)
{
    log_add_message_global(facility, level, 0, text, str());
}

str packed_address(const ip_address& address)
{
    str packed = address.ip;
    packed.append(str(static_cast<char>((address.port >> 8) & 0xff), static_cast<char>(address.port & 0xff)));
    return packed;
}

void refresh_job(const str& key)
{
    tunnel_refresh(key);
}

// The remote address is what the tunnel server says: it proves nothing, so
// it may name neither this machine nor an unspecified address.
bool is_acceptable_remote(const ip_address& remote)
{
    const str& ip = remote.ip;
    if (ip.length() == 4)
        return ip.bytes()[0] != 127 && ip.bytes()[0] != 0;
    if (ip.length() == 16) {
        bool zero_head = true;
        for (int i = 0; i < 15; i++)
            zero_head = zero_head && ip.bytes()[i] == 0;
        // :: and ::1
        return !(zero_head && ip.bytes()[15] <= 1);
    }
    return false;
}

// The connection of the remote; 0 when there is none (also when the
// connection server removed it meanwhile).
int64_t connection_of(const ip_address& remote)
{
    auto it = connection_table().find(remote);
    if (it == connection_table().end())
        return 0;
    if (connection_map.find(it->second) == connection_map.end()) {
        connection_table().erase(it);
        return 0;
    }
    return it->second;
}

void tunnel_on_frame(plain_client& client, int tag, const str& value, time_ns now)
{
    str data, inner = value, element;
    ip_address remote, local;
    int inner_tag;
    while (tunnel_take_element(inner, inner_tag, element)) {
        switch (inner_tag) {
        case 1:
            data = element;
            break;
        case 2:
            remote = packed_to_ip_address(element);
            break;
        case 3:
            local = packed_to_ip_address(element);
            break;
        default:
            break;
        }
    }
    int64_t id = connection_of(remote);
    if (id == 0) {
        if (data.is_empty())
            return;
        if (!is_acceptable_remote(remote)) {
            if (is_log_enabled(fac_webserver, 3))
                log_global(fac_webserver, 3,
                           format("Tunnel: Refused connection from %s", format_arg_str(remote.to_string())));
            return;
        }
        // A white-listed address counts as unlisted: the address is only
        // what the tunnel server reports.
        const int listed = check_address_lists(remote, http_access_list);
        if (listed < 0) {
            if (is_log_enabled(fac_webserver, 8))
                log_global(fac_webserver, 8,
                           format("Tunnel: Dropped connection from blacklisted address %s",
                                  format_arg_str(remote.to_string())));
            return;
        }
        id = next_connection_id++;
        tcp_connection& connection = connection_map[id];
        connection.id = id;
        connection.kind = connection_detect;
        connection.is_tls = tag == 5;
        if (connection.is_tls)
            set_tls_parameters(connection.tls);
        connection.socket.attach_to_tunnel(client.key, remote, local);
        connection_table()[remote] = id;
        if (is_log_enabled(fac_webserver, 9))
            log_global(fac_webserver, 9,
                       format("Accept connection %d from %s", format_arg_int(static_cast<int>(id)),
                              format_arg_str(ip_to_string(remote.ip, true))));
        record_auth_failure(now, remote, 2, http_access_list, str("accept"), str());
        str web_timeout = ctrl_read_registry(setting::web_timeout);
        connection.set_idle_timeout(web_timeout.is_empty() ? 60 : web_timeout.to_int());
    }
    if (data.is_empty()) {
        connection_table().erase(remote);
        remove_connection(id);
        return;
    }
    tcp_connection& connection = connection_map[id];
    connection.restart_idle_timer();
    hooks::connection_input(connection, data, now);
}

} // namespace

std::map<ip_address, int64_t>& tunnelled_connections = connection_table();

str tunnel_element(int tag, const str& value)
{
    const int length = value.length();
    str out(static_cast<char>(tag & 0xff), static_cast<char>((length >> 16) & 0xff),
            static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff));
    out.append(value);
    return out;
}

bool tunnel_take_element(str& buffer, int& tag, str& value)
{
    if (buffer.length() < 4)
        return false;
    const unsigned char* b = buffer.bytes();
    const int64_t length = (int64_t(b[1]) << 16) | (int64_t(b[2]) << 8) | b[3];
    if (buffer.length() < length + 4)
        return false;
    tag = b[0];
    value = buffer.substr(4, static_cast<int>(length));
    buffer = buffer.substr(static_cast<int>(length) + 4, buffer.length() - static_cast<int>(length) - 4);
    return true;
}

ip_address packed_to_ip_address(const str& packed)
{
    auto byte_at = [&](int i) -> int { return i < packed.length() ? packed.bytes()[i] : 0; };
    if (packed.length() == 18)
        return ip_address(packed.substr(0, 16), (byte_at(16) << 8) | byte_at(17));
    str ip(static_cast<char>(byte_at(0)), static_cast<char>(byte_at(1)), static_cast<char>(byte_at(2)),
           static_cast<char>(byte_at(3)));
    return ip_address(ip, (byte_at(4) << 8) | byte_at(5));
}

str tunnel_request_text()
{
    str server = ctrl_read_registry(setting::tunnel_server);
    str domain = ctrl_read_registry(setting::sys_adr);
    if (domain.is_empty())
        domain = server;
    return format("GET / HTTP/1.1\r\nHost: %s\r\nTunnel-Domain: %s\r\n\r\n", format_arg_str(server),
                  format_arg_str(domain));
}

void tunnel_arm_refresh(plain_client& client)
{
    client.timer.callback(job_queue, refresh_ns, callback_argument(refresh_job, client.key));
}

void tunnel_client_start(const str& host, int port)
{
    if (host.is_empty()) {
        if (is_log_enabled(fac_webclient, 2))
            log_global(fac_webclient, 2, str("Tunnel: Address is empty"));
        return;
    }
    str key = format("%s:%d", format_arg_str(host), format_arg_int(port));
    // The tunnel goes only where the settings point (a missing or broken
    // port there means 80, as the setting's reader takes it).
    str configured = ctrl_read_registry(setting::tunnel_server).trim(" ");
    int configured_port = get_port_from_hostport(configured).to_int();
    if (configured_port <= 0 || configured_port > 65535)
        configured_port = 80;
    if (configured.is_empty() || get_host_from_hostport(configured) != host || configured_port != port) {
        if (is_log_enabled(fac_webclient, 2))
            log_global(fac_webclient, 2,
                       format("Tunnel: %s is not the configured tunnel server", format_arg_str(key)));
        return;
    }
    // A tunnel toward another server is dropped; one toward this server is
    // closed and reconnects.
    for (auto it = plain_clients.begin(); it != plain_clients.end();) {
        if (it->second.is_tunnel && it->first != key) {
            it = plain_clients.erase(it);
            continue;
        }
        if (it->second.is_tunnel)
            on_tcp_lost(it->second);
        ++it;
    }
    str text = tunnel_request_text();
    plain_client& client = plain_client_make(key, host, port, 0);
    client.is_tunnel = true;
    client.send(text);
    tunnel_arm_refresh(client);
}

void tunnel_refresh(const str& key)
{
    resource_usage_scope scope("Plain client refresh");
    auto it = plain_clients.find(key);
    if (it == plain_clients.end())
        return;
    plain_client& client = it->second;
    if (client.state == plain_connected) {
        client.send(tunnel_element(4, str()));
    } else {
        client.address.ip.clear();
        client.pending.clear();
        client.receive_buffer.clear();
        client.send(tunnel_request_text());
    }
    tunnel_arm_refresh(client);
}

void tunnel_client_on_input(plain_client& client, const str& bytes)
{
    client.receive_buffer.append(bytes);
    const time_ns now = monotonic_now();
    const str key = client.key;
    int tag;
    str value;
    while (true) {
        // A carried connection's handler may write to the tunnel; look the
        // client up again each time.
        auto it = plain_clients.find(key);
        if (it == plain_clients.end())
            return;
        if (!tunnel_take_element(it->second.receive_buffer, tag, value))
            return;
        if (tag == 4 || tag == 5)
            tunnel_on_frame(it->second, tag, value, now);
    }
}

void tunnel_client_forward(const str& tunnel_key, const ip_address& peer, const str& bytes)
{
    auto it = plain_clients.find(tunnel_key);
    if (it == plain_clients.end())
        return;
    str inner = tunnel_element(3, packed_address(peer));
    inner.append(tunnel_element(1, bytes));
    it->second.send(tunnel_element(1, inner));
}
