#include "sip/sip_sending.h"

#include "core/format.h"
#include "core/log.h"

void log_sip_packet(int domain, int call_port, const str& packet, const str& cseq_method, const char* direction,
                    const ip_address& source, const ip_address& destination)
{
    (void)domain;
    (void)call_port;
    (void)cseq_method;
    (void)source;
    if (packet.trim(whitespace_str).is_empty() || !is_log_enabled(fac_packets, 5))
        return;
    log_add_message_global(fac_packets, 5, 0,
                           format("SIP %s %s:", format_arg_cstr(direction), format_arg_str(destination.to_string())),
                           packet);
}
