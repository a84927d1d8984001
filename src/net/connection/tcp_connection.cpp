#include "net/connection/tcp_connection.h"

#include <unistd.h>

#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "net/blacklist.h"
#include "net/connection/web_sessions.h"
#include "net/listen_port.h"
#include "net/listeners.h"
#include "net/tunnel_client.h"
#include "system/resource_usage.h"
#include "system/threads.h"
#include "tls/tls_parameters.h"

namespace {

using connection_table = std::map<int64_t, tcp_connection>;

never_destroyed<connection_table> connections_storage;
// Connections removed by their idle timer in the job thread, whose sockets
// wait for the main loop to close them (under ctrl_run_mutex, like the map).
never_destroyed<std::vector<connection_table::node_type>> retired_storage;

// The read size of a streamed file per writable event.
constexpr int file_piece_bytes = 30000;

// What removal does before the connection leaves the map; true when it was
// there. The node comes back in removed.
bool take_connection(int64_t id, connection_table::node_type& removed)
{
    resource_usage_scope scope("Remove HTTP");
    auto it = connections_storage.value.find(id);
    if (it == connections_storage.value.end())
        return false;
    tcp_connection& c = it->second;
    const ip_address peer = c.socket.get_peer_address();
    const char* line = "Delete HTTP connection %d from %s";
    switch (c.kind) {
    case connection_csta:
        if (!c.session_id.is_empty())
            hooks::csta_session_ended(c.session_id);
        line = "Delete CSTA connection %d from %s";
        break;
    case connection_sip: {
        const char* transport = c.is_tls ? "tls" : "tcp";
        hooks::received_sip(format("%s:%d", format_arg_cstr(transport), format_arg_int64(c.id)), str(), peer,
                          c.socket.get_local_address(), str(transport));
        line = "Delete SIP connection %d from %s";
        break;
    }
    case connection_ftp: {
        const str socket_text = c.params.count(str("socket")) ? c.params[str("socket")] : str();
        remove_ftp_data_listener(socket_text.is_integer() ? socket_text.to_int() : 0);
        line = "Delete FTP connection %d from %s";
        break;
    }
    case connection_ftp_data:
        line = "Delete FTP DATA connection %d from %s";
        break;
    case connection_websocket:
        line = "Delete websocket connection %d from %s";
        break;
    default:
        break;
    }
    if (is_log_enabled(fac_webserver, 6))
        log_add_message_global(fac_webserver, 6, 0, format(line, format_arg_int64(c.id), format_arg_str(peer.to_string())),
                               str());
    tunnelled_connections.erase(peer);
    removed = connections_storage.value.extract(it);
    hooks::connection_removed(id);
    return true;
}

void idle_timer_fired(int64_t id)
{
    connection_table::node_type node;
    if (!take_connection(id, node))
        return;
    retired_storage.value.push_back(std::move(node));
    hooks::wake_main_loop();
}

void idle_timer_callback(const str& id_text)
{
    idle_timer_fired(id_text.to_int64());
}

} // namespace

std::map<int64_t, tcp_connection>& connection_map = connections_storage.value;
int64_t next_connection_id = 1;

tcp_connection::~tcp_connection()
{
    close_file();
    remove_wrtc_registration();
    hooks::connection_destroyed(id, account_id, domain_id);
}

void tcp_connection::accept_from(listen_port& listener)
{
    tcp_socket accepted;
    accepted.accept(listener);
    adopt(accepted);
}

void tcp_connection::adopt(const tcp_socket& accepted)
{
    socket = accepted;
    last_input = time_ns::now();
    const ip_address peer = socket.get_peer_address();
    const int list = kind == connection_sip ? 2 : 3;
    if (is_tls) {
        set_tls_parameters(tls);
        if (socket.is_open())
            count_connection(peer, list, 3);
        const str address = peer.to_string();
        switch (kind) {
        case connection_ldap:
            tls.set_log_prefix(format("LDAP %s", format_arg_str(address)));
            break;
        case connection_sip:
            tls.set_log_prefix(format("SIP %s", format_arg_str(address)));
            break;
        case connection_http:
            tls.set_log_prefix(format("HTTP %s", format_arg_str(address)));
            break;
        default:
            tls.set_log_prefix(address);
            break;
        }
    } else if (socket.is_open()) {
        count_connection(peer, list, 1);
    }
}

int64_t connection_to_give_way()
{
    int64_t waiting = 0;
    time_ns waiting_since;
    int64_t idle = 0;
    time_ns idle_since;
    for (const auto& [id, c] : connection_map) {
        if ((c.kind != connection_detect && c.kind != connection_http) || c.socket.is_carried() ||
            c.socket.has_output() || c.is_streaming() || c.close_after_response)
            continue;
        time_ns since;
        if (c.head_started.value != 0)
            since = c.head_started;
        else if (c.body_started.value != 0 && c.body_from_stranger)
            since = c.body_started;
        if (since.value != 0) {
            if (waiting == 0 || since < waiting_since) {
                waiting = id;
                waiting_since = since;
            }
            continue;
        }
        if (c.body_started.value != 0 || c.reading_chunks || !c.input.is_empty())
            continue;
        if (idle == 0 || c.last_input < idle_since) {
            idle = id;
            idle_since = c.last_input;
        }
    }
    return waiting != 0 ? waiting : idle;
}

int connections_from_address(const str& address)
{
    int n = 0;
    for (const auto& [id, c] : connection_map)
        if (c.socket.get_peer_address().ip == address)
            n++;
    return n;
}

namespace {

// What of the bytes leaves for the answer to a HEAD request: everything up
// to the head's blank line; nothing once that has left.
str head_part(tcp_connection& c, const str& bytes)
{
    if (c.head_only_sent)
        return str();
    const int blank = bytes.find(str("\r\n\r\n"));
    if (blank < 0)
        return bytes;
    c.head_only_sent = true;
    return bytes.left(blank + 4);
}

}  // namespace

void tcp_connection::send(const str& bytes)
{
    ctrl_run_mutex.must_own("send", 1);
    if (head_only && kind == connection_http) {
        const str head = head_part(*this, bytes);
        if (!head.is_empty())
            socket.queue(is_tls ? tls.send(head) : head);
        flush();
        return;
    }
    if (is_tls)
        socket.queue(tls.send(bytes));
    else
        socket.queue(bytes);
    flush();
}

void tcp_connection::send_parts(const str& head, const str& body)
{
    ctrl_run_mutex.must_own("send", 1);
    if (head_only && kind == connection_http) {
        send(head);
        return;
    }
    if (is_tls) {
        str whole = head;
        whole.append(body);
        socket.queue(tls.send(whole));
    } else {
        socket.queue(head);
        socket.queue(body);
    }
    flush();
}

void tcp_connection::flush()
{
    if (!slowed)
        socket.send(str());
}

void tcp_connection::set_idle_timeout(int seconds)
{
    arm_idle_timer(int64_t(seconds) * 1000, false);
}

void tcp_connection::arm_removal_timer(int64_t ms)
{
    idle_timer.callback(job_queue, ms * 1000000, callback_argument(idle_timer_callback, format("%d", format_arg_int64(id))));
}

void tcp_connection::restart_idle_timer()
{
    arm_idle_timer(0, false);
}

void tcp_connection::arm_idle_timer(int64_t ms, bool force)
{
    if (kind == connection_websocket)
        return;
    if (force || idle_timeout_ms < ms)
        idle_timeout_ms = ms;
    idle_timer.callback(job_queue, idle_timeout_ms * 1000000,
                        callback_argument(idle_timer_callback, format("%d", format_arg_int64(id))));
}

bool tcp_connection::pump_output()
{
    // A HEAD's answer streams nothing.
    if (head_only && head_only_sent) {
        if (audio_reader)
            audio_reader.reset();
        close_file();
        return false;
    }
    if (audio_reader && audio_reader->is_open()) {
        const str piece = audio_reader->read();
        if (!piece.is_empty()) {
            send(piece);
            return true;
        }
    }
    if (file_descriptor >= 0) {
        char buffer[file_piece_bytes];
        const ssize_t n = ::read(file_descriptor, buffer, sizeof buffer);
        if (n > 0) {
            send(str(buffer, int(n)));
            return true;
        }
        close_file();
    }
    return false;
}

void tcp_connection::set_session(const str& id)
{
    session_id = id;
    auto it = web_sessions.find(id);
    if (it == web_sessions.end()) {
        account_id = 0;
        domain_id = 0;
        return;
    }
    account_id = it->second.value(str("id")).to_int();
    domain_id = it->second.value(str("domain")).to_int();
}

void tcp_connection::close_file()
{
    if (file_descriptor >= 0) {
        ::close(file_descriptor);
        file_descriptor = -1;
    }
}

void tcp_connection::remove_wrtc_registration()
{
    if (kind == connection_websocket && !wrtc_registration_id.is_empty())
        hooks::browser_registration_ended(wrtc_registration_id, account_id, wrtc_line);
    else if (kind == connection_csta && !session_id.is_empty())
        hooks::csta_session_ended(session_id);
    wrtc_line.clear();
    wrtc_registration_id.clear();
}

void remove_connection(int64_t id)
{
    connection_table::node_type node;
    take_connection(id, node);
    // The node is destroyed here, which closes the socket.
}

void remove_all_connections()
{
    connection_table& map = connections_storage.value;
    while (!map.empty()) {
        connection_table::node_type node = map.extract(map.begin());
        // Destroyed here, with the map whole around it.
    }
}

void close_retired_connections()
{
    retired_storage.value.clear();
}

void remove_ftp_data_listener(int port)
{
    if (port == 0)
        return;
    for (auto it = listener_list.begin(); it != listener_list.end(); ++it) {
        if (it->kind == listener_ftp_data && it->get_port() == port) {
            listener_list.erase(it);
            return;
        }
    }
}
