// Placeholder of the connection server (SEAMS.md): connections are kept,
// written and timed out, but no protocol runs over them yet.
#include "web/tcp_connection.h"

#include <vector>

#include "core/never_destroyed.h"
#include "net/blacklist.h"
#include "net/listen_port.h"
#include "server/loopback_pair.h"
#include "net/sip_intake.h"
#include "system/resource_usage.h"

namespace {

using connection_map = std::map<uint32_t, tcp_connection>;

never_destroyed<connection_map> connections_storage;
// Connections that timed out in the job thread, whose sockets wait for the
// main loop to close them (under ctrl_run_mutex, like the map).
never_destroyed<std::vector<connection_map::node_type>> retired_storage;

void idle_timer_fired(int id)
{
    connection_map::node_type node = connections_storage.value.extract(static_cast<uint32_t>(id));
    if (node.empty())
        return;
    retired_storage.value.push_back(std::move(node));
    wake_main_loop();
}

} // namespace

std::map<uint32_t, tcp_connection>& tcp_connections = connections_storage.value;

void tcp_connection::accept(listen_port& listener)
{
    socket.accept(listener);
    if (socket.is_open())
        count_connection(socket.get_peer_address(), kind == connection_sip ? 2 : 3, secure ? 3 : 1);
}

void tcp_connection::set_idle_timeout(int seconds)
{
    set_idle_timeout_ms(int64_t(seconds) * 1000, false);
}

void tcp_connection::set_idle_timeout_ms(int64_t ms, bool force)
{
    if (kind == connection_websocket)
        return;
    if (force || ms > idle_timeout_ms)
        idle_timeout_ms = ms;
    idle_timer.callback(job_queue, idle_timeout_ms * 1000000, callback_argument(idle_timer_fired, int(id)));
}

void tcp_connection::restart_idle_timer()
{
    set_idle_timeout(0);
}

void tcp_connection::send(const str& text)
{
    socket.send(text);
}

bool tcp_connection::send_next_piece()
{
    if (!queued_part.is_empty()) {
        str part = queued_part;
        queued_part.clear();
        socket.send(part);
        return true;
    }
    streaming_file = false;
    return false;
}

void on_input(tcp_connection& connection, const str& data, time_ns now)
{
    (void)now;
    // SIP listeners' streams are cut into messages by the SIP intake; other
    // protocols come with the connection server.
    if (connection.kind == connection_sip) {
        resource_usage_scope scope("TCP SIP");
        connection.input += data;
        receive_sip_stream(connection);
    }
}

void remove_connection(uint32_t id)
{
    tcp_connections.erase(id);
}

void close_retired_connections()
{
    retired_storage.value.clear();
}
