// Placeholder (SEAMS.md): requests are dropped and no transfer starts.
#include "services/tftp_server.h"

#include "core/never_destroyed.h"

namespace {
never_destroyed<std::list<udp_socket>> transfers_storage;
}

std::list<udp_socket>& tftp_transfer_sockets = transfers_storage.value;

void tftp_handle_request(udp_socket& socket, const str& data, const ip_address& source)
{
    (void)socket;
    (void)data;
    (void)source;
}

void tftp_handle_transfer(udp_socket& socket, const str& data, const ip_address& source)
{
    (void)socket;
    (void)data;
    (void)source;
}
