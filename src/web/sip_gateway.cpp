// Placeholder of the tunnel side; see sip_gateway.h and SEAMS.md. The
// browser side is web/websocket/webrtc_json.cpp.
#include "web/sip_gateway.h"

int64_t tunnel_sip_packets_sent = 0;

void send_tunnel_sip_packet(int, int, uint32_t, const ip_address&, const ip_address&, const str&, const str&)
{
    tunnel_sip_packets_sent++;
}
