#include "media/port_receive.h"

#include "media/call_port.h"

port_receive_counts port_received;

void keep_received(call_port& port, const str& packet, const ip_address& source)
{
    port_received.last_packet = packet;
    port_received.last_source = source;
    port_received.last_port = port.index;
}

void on_rtp(call_port& port, const str& packet, const ip_address& source, time_ns)
{
    port_received.rtp++;
    keep_received(port, packet, source);
}

void on_t38(call_port& port, const str& packet, const ip_address& source, time_ns)
{
    port_received.t38++;
    keep_received(port, packet, source);
}

void passthrough_rtp_source(passthrough_stream&, int, const ip_address&) {}

void passthrough_rtcp_source(passthrough_stream&, int, const ip_address&) {}
