#include "server/pcap_sip.h"

#include "core/tlv_message.h"
#include "server/received_sip.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"

namespace {

// The value length of an address group (address_group's bytes).
int64_t address_group_length(const ip_address& address)
{
    return tlv_element_size(address.ip.length()) + tlv_element_size(tlv_int_value_length(address.port));
}

// An address group under a tag, written where it goes: the same bytes as
// the element of address_group's value, without that value.
void append_address_group(str& out, int tag, const ip_address& address, int64_t length)
{
    tlv_append_header(out, tag, length);
    tlv_append(out, tlv_ip_address, address.ip);
    tlv_append_int(out, tlv_port, address.port);
}

}  // namespace

void add_pcap_sip(int port_index, const str& packet, const ip_address& local, const ip_address& remote)
{
    // Every SIP packet of a call passes here: the command is built in one
    // block, the packet copied once and the address groups written in place.
    const int64_t from_length = address_group_length(local);
    const int64_t to_length = address_group_length(remote);
    const int64_t n = tlv_element_size(tlv_int_value_length(port_index)) + tlv_element_size(packet.length()) +
                      tlv_element_size(from_length) + tlv_element_size(to_length);
    if (n > tlv_max_value_length) {
        // Too long to carry whole: element by element, each refused alone.
        str elements;
        tlv_append_int(elements, 64, port_index);
        elements.append(tlv_encode(tlv_packet, packet));
        elements.append(tlv_encode(134, address_group(local)));
        elements.append(tlv_encode(45, address_group(remote)));
        nastel_post(tlv_encode(cmd_add_pcap_sip, elements));
        return;
    }
    str command;
    command.reserve(int(tlv_element_size(n)));
    tlv_append_header(command, cmd_add_pcap_sip, n);
    tlv_append_int(command, 64, port_index);
    tlv_append(command, tlv_packet, packet);
    append_address_group(command, 134, local, from_length);
    append_address_group(command, 45, remote, to_length);
    nastel_post(command);
}
