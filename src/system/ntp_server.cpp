// Placeholder (SEAMS.md): no NTP socket is opened and requests are dropped.
#include "system/ntp_server.h"

udp_socket ntp_socket4;
udp_socket ntp_socket6;

void open_ntp_sockets()
{
}

void ntp_handle_request(udp_socket& socket, const str& data, const ip_address& source)
{
    (void)socket;
    (void)data;
    (void)source;
}
