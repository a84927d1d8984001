// Placeholder (SEAMS.md): the connection is registered under the next id
// with its listener's secure flag and kind; no limit, no access lists, no
// black-listing, and no first idle time-out by kind.
#include "system/connection_accept.h"

#include "core/log.h"
#include "net/listen_port.h"
#include "web/tcp_connection.h"

uint32_t next_connection_id = 1;

void accept_connection(listen_port& listener)
{
    const uint32_t id = next_connection_id++;
    tcp_connection& connection = tcp_connections[id];
    connection.id = id;
    connection.secure = listener.secure;
    connection.kind = listener.kind;
    connection.accept(listener);
    if (!connection.socket.is_open()) {
        PBX_LOG(fac_webserver, 3, "Could not accept connection");
        tcp_connections.erase(id);
    }
}
