#include "server/loopback_pair.h"

namespace {
const str loopback4 = str("\x7f\x00\x00\x01", 4);
}

udp_socket loopback_receive_socket;
udp_socket loopback_send_socket;

void open_udp_socket_pair()
{
    if (!loopback_receive_socket.open(0, loopback4, true) || !loopback_send_socket.open(0, loopback4, true))
        return;
    loopback_receive_socket.set_destination(loopback_send_socket.get_local_address());
    loopback_send_socket.set_destination(loopback_receive_socket.get_local_address());
}

void wake_main_loop()
{
    loopback_send_socket.send(str("X"));
}
