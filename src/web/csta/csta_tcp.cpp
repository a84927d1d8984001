// Placeholder; see csta_tcp.h and SEAMS.md.
#include "web/csta/csta_tcp.h"

#include "web/connection/tcp_connection.h"

void csta_tcp_input(tcp_connection& connection)
{
    connection.input.clear();
}
