#include "web/websocket_frame.h"

#include "web/connection/tcp_connection.h"

str websocket_frame(int opcode, const str& payload)
{
    str frame;
    frame.reserve(payload.length() + 10);
    frame.append_char(char(0x80 | (opcode & 0x0F)));
    const uint64_t length = uint64_t(payload.length());
    if (length < 126) {
        frame.append_char(char(length));
    } else if (length <= 0xFFFF) {
        frame.append_char(char(126));
        frame.append_char(char(length >> 8));
        frame.append_char(char(length));
    } else {
        frame.append_char(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append_char(char(length >> shift));
    }
    frame.append(payload);
    return frame;
}

void websocket_send(tcp_connection& connection, int opcode, const str& payload)
{
    connection.send(websocket_frame(opcode, payload));
}

void websocket_receive(tcp_connection& connection)
{
    connection.input.clear();
}
