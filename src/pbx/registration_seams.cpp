#include "pbx/registration_seams.h"

#include "web/connection/tcp_connection.h"

void count_registration_removal(int, int) {}

registrar_handoff_record registrar_handoff_seam;

void add_syslog_watch(int, const str& address)
{
    registrar_handoff_seam.syslog_watches++;
    registrar_handoff_seam.last_syslog_address = address;
}
void remove_syslog_watch(int, const str& address)
{
    registrar_handoff_seam.syslog_unwatches++;
    registrar_handoff_seam.last_syslog_address = address;
}
void count_registration_added(int, int) { registrar_handoff_seam.registrations_added++; }
void add_max_registrations(int, int, int, int, int, int, int, int) {}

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
