// Placeholders; see port_media.h and SEAMS.md.
#include "media/port_media.h"

#include "media/call_port.h"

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
