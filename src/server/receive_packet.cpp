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
int port_of(const str& message, const unsigned char* p, int at, int length)
{
    if (length > 0 && length <= 9) {
        int value = 0;
        int i = 0;
        for (; i < length && p[at + i] >= '0' && p[at + i] <= '9'; i++)
            value = value * 10 + (p[at + i] - '0');
        if (i == length)
            return value;
    }
    return message.substr(at, length).to_int();
}

// The address group at [from, from + n) of message (whose bytes start at
// p) read in place into address, which starts empty; the address views
// the message's block.
void decode_address(const str& message, const unsigned char* p, int from, int n, ip_address& address)
{
    address.clear();
    tlv_group_reader elements(p, from, n);
    int tag = 0;
    int at = 0;
    int length = 0;
    while (elements.next_span(tag, at, length)) {
        if (tag == tlv_ip_address)
            cut(address.ip, message, at, length);
        else if (tag == tlv_port)
            address.port = port_of(message, p, at, length);
    }
}

}  // namespace

void soap_receive_packet(const str& message)
{
    tlv_view_reader rest(message);
    str connection;
    str packet;
    str transport;
    ip_address source;
    ip_address local;
    int tag = 0;
    int at = 0;
    int length = 0;
    while (rest.next_span(tag, at, length)) {
        switch (tag) {
        case control_fields::connection.tag:
            cut(connection, message, at, length);
            break;
        case control_fields::packet.tag:
            cut(packet, message, at, length);
            break;
        case control_fields::source_group.tag:
            decode_address(message, rest.value_bytes(), at, length, source);
            break;
        case control_fields::local_group.tag:
            decode_address(message, rest.value_bytes(), at, length, local);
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
