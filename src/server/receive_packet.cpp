#include "server/receive_packet.h"

#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/sip_entry.h"

namespace {

// An element's text cut straight from the event into its value: every
// received packet is read here, and a scratch value copied on would join
// and leave the event's ring once more per element.
void cut(str& out, const str& from, int at, int length)
{
    if (length > 0)
        assign_substr(out, from, at, length);
    else
        out.clear();
}

// The port element read as str::to_int reads it; plain digits (as the
// transport half writes every port) without a value made for them.
int port_of(const str& group, int at, int length)
{
    const unsigned char* p = group.bytes() + at;
    if (length > 0 && length <= 9) {
        int value = 0;
        int i = 0;
        for (; i < length && p[i] >= '0' && p[i] <= '9'; i++)
            value = value * 10 + (p[i] - '0');
        if (i == length)
            return value;
    }
    return group.substr(at, length).to_int();
}

ip_address decode_address(const str& group)
{
    ip_address address;
    tlv_reader elements(group);
    int tag = 0;
    int at = 0;
    int length = 0;
    while (elements.next_span(tag, at, length)) {
        if (tag == tlv_ip_address)
            cut(address.ip, group, at, length);
        else if (tag == tlv_port)
            address.port = port_of(group, at, length);
    }
    return address;
}

}  // namespace

void soap_receive_packet(const str& message)
{
    tlv_reader rest(message);
    str connection;
    str packet;
    str transport;
    ip_address source;
    ip_address local;
    int tag = 0;
    int at = 0;
    int length = 0;
    str group;
    while (rest.next_span(tag, at, length)) {
        switch (tag) {
        case control_fields::connection.tag:
            cut(connection, message, at, length);
            break;
        case control_fields::packet.tag:
            cut(packet, message, at, length);
            break;
        case control_fields::source_group.tag:
            cut(group, message, at, length);
            source = decode_address(group);
            break;
        case control_fields::local_group.tag:
            cut(group, message, at, length);
            local = decode_address(group);
            break;
        case control_fields::transport.tag:
            cut(transport, message, at, length);
            break;
        default:
            break;
        }
    }
    filter_sip_traffic(connection, packet, source, local, transport);
}
