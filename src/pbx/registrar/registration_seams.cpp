#include "pbx/registrar/registration_seams.h"

#include "net/connection/tcp_connection.h"


bool is_websocket_socket(const str& socket)
{
    const str kind = socket.field(0, ':');
    if (kind != "tcp" && kind != "tls")
        return false;
    const str id = socket.field(1, ':');
    if (id.is_empty() || id.length() > 10 || !id.is_digits())
        return false;
    const auto it = connection_map.find(id.to_int64());
    return it != connection_map.end() && it->second.kind == connection_websocket;
}
