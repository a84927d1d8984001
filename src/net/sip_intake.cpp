// Placeholder (SEAMS.md): the datagrams are counted and dropped; nothing
// reaches the server half yet.
#include "net/sip_intake.h"

#include <cstdint>

int64_t sip_udp_datagrams_received = 0;

void receive_sip_udp(int socket_index, const str& data, const ip_address& source, const ip_address& local)
{
    (void)socket_index;
    (void)data;
    (void)source;
    (void)local;
    sip_udp_datagrams_received++;
}
