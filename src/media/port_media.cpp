// Placeholders; see port_media.h and SEAMS.md.
#include "media/port_media.h"

#include "core/callback.h"
#include "media/call_port.h"

void determine_pt_mode(call_port&) {}

void set_rtp_timeout(call_port& port, int seconds)
{
    port.rtp_timeout = seconds;
}

void set_abs_timeout(call_port& port, int, const str& reason)
{
    port.duration_reason = reason;
}

int64_t cpu_drops = 0;
int32_t last_cpu_drop_index = -1;

void drop_call_for_cpu(int index, int, int, int)
{
    cpu_drops++;
    last_cpu_drop_index = index;
    if (call_port* port = get_call_port(index))
        port->sending = false;
}

int64_t infos_sent = 0;
str last_info_content_type;
str last_info_body;
int32_t last_info_port = -1;

void send_info(call_port& port, const str& content_type, const str& body)
{
    infos_sent++;
    last_info_port = port.index;
    last_info_content_type = content_type;
    last_info_body = body;
}

str fax_next_datagram(call_port&)
{
    return str();
}
