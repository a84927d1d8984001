#include "net/plain_client.h"

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "net/poll_set.h"
#include "net/tunnel_client.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/resource_usage.h"

namespace {

constexpr int64_t second_ns = 1000000000LL;
constexpr int64_t serial_client_seconds = 15;

uint32_t plain_client_serial = 0;

std::map<str, plain_client>& client_table()
{
    // Clients hold timers and sockets: never torn down at exit.
    static never_destroyed<std::map<str, plain_client>> table;
    return table.value;
}

bool log_on(int level, int domain)
{
    return is_log_enabled(fac_webclient, level) ||
           (domain > 0 && is_domain_log_enabled(fac_webclient, level, domain));
}

void log_line(int level, int domain, const str& text)
{
    if (is_log_enabled(fac_webclient, level))
        log_add_message_global(fac_webclient, level, domain, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webclient, level, domain))
        log_add_message_domain(fac_webclient, level, domain, text, str());
}

#define PLAIN_LOG(level, domain, ...)                                 \
    do {                                                              \
        const int pc_domain_ = (domain);                              \
        if (log_on((level), pc_domain_))                              \
            log_line((level), pc_domain_, format(__VA_ARGS__));       \
    } while (0)

void disconnect_job(const str& key)
{
    plain_client_disconnect(key);
    // The main loop may be waiting on the socket just closed.
    hooks::wake_main_loop();
}

str request_id_of(const str& key)
{
    str id("pc ");
    id.append(key);
    return id;
}

} // namespace

std::map<str, plain_client>& plain_clients = client_table();

plain_client& plain_client_make(const str& key, const str& host, int port, int log_domain)
{
    auto [it, made] = client_table().try_emplace(key);
    plain_client& client = it->second;
    if (made) {
        client.key = key;
        client.host = host;
        client.address.port = port;
        client.log_domain = log_domain;
    }
    return client;
}

void plain_client_send(int log_domain, const str& host, int port, const str& text)
{
    if (host.is_empty()) {
        PLAIN_LOG(2, log_domain, "Plain address is empty");
        return;
    }
    str duration = ctrl_read_registry(setting::plain_client_duration);
    if (duration == "0") {
        str key(static_cast<int64_t>(plain_client_serial++), 1);
        plain_client& client = plain_client_make(key, host, port, log_domain);
        client.send(text);
        client.timer.callback(job_queue, serial_client_seconds * second_ns, callback_argument(disconnect_job, key));
        return;
    }
    str key = format("%s:%d", format_arg_str(host), format_arg_int(port));
    plain_client& client = plain_client_make(key, host, port, log_domain);
    client.send(text);
    if (!duration.is_empty())
        client.timer.callback(job_queue, static_cast<int64_t>(duration.to_int()) * second_ns,
                              callback_argument(disconnect_job, key));
}

void plain_client::send(const str& text)
{
    pending.append(text);
    if (!address.ip.is_empty()) {
        socket.send(pending);
        pending.clear();
        return;
    }
    if (is_host_name(host)) {
        state = plain_resolving;
        hooks::dns_lookup(host, request_id_of(key), "a");
        return;
    }
    address.ip = parse_ip(host);
    connect();
    // The socket keeps the bytes until the connection is up.
    socket.send(pending);
    pending.clear();
}

void plain_client::connect()
{
    PLAIN_LOG(7, log_domain, "%s: Connect to %s:%d", format_arg_str(key), format_arg_str(host),
              format_arg_int(address.port));
    state = plain_connecting;
    socket.connect(address, true);
    socket.set_keepalive(60, 10, 6);
    if (!socket.is_open())
        on_tcp_lost(*this);
}

void plain_client::on_connected()
{
    state = plain_connected;
    send(str());
}

void plain_client::on_input(const str& bytes)
{
    if (!is_tunnel)
        return;
    tunnel_client_on_input(*this, bytes);
}

void plain_client_on_dns_answer(const str& key, const str& type, const str& name, const str& answer)
{
    auto it = client_table().find(key);
    if (it == client_table().end())
        return;
    plain_client& client = it->second;
    if (client.state != plain_resolving)
        return;
    if (type == "a") {
        if (answer.is_empty()) {
            hooks::dns_lookup(name, request_id_of(key), "aaaa");
            return;
        }
        PLAIN_LOG(7, client.log_domain, "%s: DNS %s returned %s", format_arg_str(key),
                  format_arg_str(type.to_upper()), format_arg_str(answer));
        client.address.ip = parse_ip(answer);
    } else if (type == "aaaa") {
        if (answer.is_empty()) {
            PLAIN_LOG(3, client.log_domain, "%s: DNS %s returned nothing", format_arg_str(key),
                      format_arg_str(type.to_upper()));
            client.state = plain_failed;
            return;
        }
        PLAIN_LOG(7, client.log_domain, "%s: Connect to %s", format_arg_str(key), format_arg_str(answer));
        client.address.ip = parse_ip(answer);
    } else {
        return;
    }
    client.connect();
    client.send(str());
}

void on_tcp_lost(plain_client& client)
{
    PLAIN_LOG(2, client.log_domain, "%s: Lost TCP connection", format_arg_str(client.key));
    client.socket.close();
    if (client.is_tunnel) {
        client.state = plain_new;
        tunnel_arm_refresh(client);
    } else {
        client.state = plain_failed;
    }
}

void plain_client_disconnect(const str& key)
{
    resource_usage_scope scope("Disconnect plain client");
    auto it = client_table().find(key);
    if (it == client_table().end())
        return;
    PLAIN_LOG(6, it->second.log_domain, "Disconnecting plain client %s", format_arg_str(key));
    client_table().erase(it);
}

void plain_clients_add_to_poll(poll_set& set)
{
    for (auto it = client_table().begin(); it != client_table().end();) {
        plain_client& client = it->second;
        if (client.is_failed()) {
            if (is_log_enabled(fac_webclient, 7))
                log_add_message_global(fac_webclient, 7, 0, format("Closing connection %s", format_arg_str(it->first)),
                                       str());
            it = client_table().erase(it);
            continue;
        }
        if (client.socket.is_open())
            set.add(client.socket.get_fd(), true, client.wants_write());
        ++it;
    }
}

void plain_clients_serve(const poll_set& set, time_ns now)
{
    (void)now;
    // Serving may add or remove clients (a tunnel's input reaches the
    // connection server); walk by key.
    std::vector<str> keys;
    for (const auto& [key, client] : client_table())
        keys.push_back(key);
    for (const str& key : keys) {
        auto it = client_table().find(key);
        if (it == client_table().end())
            continue;
        plain_client& client = it->second;
        const int fd = client.socket.get_fd();
        if (fd < 0)
            continue;
        resource_usage_scope scope("Plain client");
        if (set.is_writable(fd)) {
            if (client.is_connecting())
                client.on_connected();
            else
                client.socket.send(str());
            // A refused connect shows as writable; the write then fails and
            // closes the descriptor.
            if (!client.socket.is_open()) {
                on_tcp_lost(client);
                continue;
            }
        }
        if (set.is_readable(fd) && client.socket.is_open()) {
            str bytes = client.socket.receive();
            if (bytes.is_empty())
                on_tcp_lost(client);
            else
                client.on_input(bytes);
        }
    }
}
