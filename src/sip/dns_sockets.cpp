// Ownership: the DNS client sockets belong to the server half and are used
// under srv_run_mutex.
#include "sip/dns_sockets.h"

#include "core/ip_address.h"
#include "core/str.h"

udp_socket dns_client_socket4;
udp_socket dns_client_socket6;

int dns_query_port = 53;

void send_dns_query(const str& packet, const str& server_address)
{
    udp_socket& socket = server_address.length() == 16 ? dns_client_socket6 : dns_client_socket4;
    if (!socket.is_open())
        return;
    socket.set_destination(ip_address(server_address, dns_query_port));
    socket.send(packet);
}
