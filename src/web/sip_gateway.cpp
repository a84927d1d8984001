// Placeholder; see sip_gateway.h and SEAMS.md.
#include "web/sip_gateway.h"

int64_t webrtc_requests_sent = 0;
int64_t webrtc_responses_sent = 0;

void webrtc_client_request(tcp_connection&, const str&, const str&, const str&)
{
    webrtc_requests_sent++;
}

void webrtc_client_response(tcp_connection&, const str&, const str&, const str&)
{
    webrtc_responses_sent++;
}
