// Placeholder; see user_agent.h and SEAMS.md.
#include "sip/user_agent.h"

int64_t hangups_sent = 0;
str last_hangup_reason;

void send_hangup(int, const str& reason)
{
    hangups_sent++;
    last_hangup_reason = reason;
}

void clear_srv_registrations()
{
}


str find_trunk(const sip_message&, bool)
{
    return str();
}

bool is_trunk_by_address(const sip_message&)
{
    return false;
}


int64_t port_requests_handled = 0;
int64_t port_responses_handled = 0;

void handle_port_request(int, sip_message&)
{
    port_requests_handled++;
}

void handle_port_response(int, sip_message&)
{
    port_responses_handled++;
}

int64_t profile_announcements = 0;

void announce_profile_subscription(const str&, const str&, const str&, const str&, const str&)
{
    profile_announcements++;
}

int64_t requests_challenged = 0;

void challenge_request(sip_message&)
{
    requests_challenged++;
}
