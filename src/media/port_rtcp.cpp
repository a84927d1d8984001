#include "media/port_rtcp.h"

#include "media/port_receive.h"

void on_rtcp(call_port& port, const str& packet, const ip_address& source, time_ns)
{
    port_received.rtcp++;
    keep_received(port, packet, source);
}

int64_t rtcp_byes_sent = 0;

void send_rtcp_bye(call_port&, const str&)
{
    rtcp_byes_sent++;
}
