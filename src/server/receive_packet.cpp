#include "server/receive_packet.h"

#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "server/received_sip.h"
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
    // The group as the transport half writes it, first: the address element
    // and then the port's plain digits, filling the group exactly.
    if (n >= 9 && p[from] == tlv_ip_address) {
        const int address_length = (p[from + 1] << 16) | (p[from + 2] << 8) | p[from + 3];
        const int port_header = from + 4 + address_length;
        if (address_length <= n - 9 && p[port_header] == tlv_port) {
            const int digits = (p[port_header + 1] << 16) | (p[port_header + 2] << 8) | p[port_header + 3];
            if (digits >= 1 && digits <= 9 && 8 + address_length + digits == n) {
                int value = 0;
                int i = 0;
                for (; i < digits && p[port_header + 4 + i] >= '0' && p[port_header + 4 + i] <= '9'; i++)
                    value = value * 10 + (p[port_header + 4 + i] - '0');
                if (i == digits) {
                    cut(address.ip, message, from + 4, address_length);
                    address.port = value;
                    return;
                }
            }
        }
    }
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

received_sip_post read_received_packet(const str& message)
{
    received_sip_post post;
    tlv_view_reader rest(message);
    int tag = 0;
    int at = 0;
    int length = 0;
    while (rest.next_span(tag, at, length)) {
        switch (tag) {
        case control_fields::connection.tag:
            cut(post.connection, message, at, length);
            break;
        case control_fields::packet.tag:
            cut(post.packet, message, at, length);
            break;
        case control_fields::source_group.tag:
            decode_address(message, rest.value_bytes(), at, length, post.source);
            break;
        case control_fields::local_group.tag:
            decode_address(message, rest.value_bytes(), at, length, post.local);
            break;
        case control_fields::transport.tag:
            cut(post.transport, message, at, length);
            break;
        default:
            break;
        }
    }
    return post;
}

void soap_receive_packet(const str& message)
{
    const received_sip_post post = read_received_packet(message);
    filter_sip_traffic(post.connection, post.packet, post.source, post.local, post.transport);
}
