#include "server/loopback_pair.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/format.h"
#include "core/log.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

bool connect_to(const udp_socket& socket, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    memcpy(&to.sin_addr, loopback4.data(), 4);
    return ::connect(socket.get_fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

udp_socket loopback_receive_socket;
udp_socket loopback_send_socket;

bool open_udp_socket_pair()
{
    if (!loopback_send_socket.open(0, loopback4, true) || !loopback_receive_socket.open(0, loopback4, true) ||
        !connect_to(loopback_send_socket, loopback_receive_socket.get_local_port()) ||
        !connect_to(loopback_receive_socket, loopback_send_socket.get_local_port())) {
        PBX_LOG(fac_general, 2, "Could not open the loopback socket pair: %s", format_arg_cstr(strerror(errno)));
        loopback_send_socket.close();
        loopback_receive_socket.close();
        return false;
    }
    loopback_receive_socket.set_destination(loopback_send_socket.get_local_address());
    loopback_send_socket.set_destination(loopback_receive_socket.get_local_address());
    return true;
}

void wake_main_loop()
{
    loopback_send_socket.send(str("X"));
}
