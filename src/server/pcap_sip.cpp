#include "server/pcap_sip.h"

#include "core/tlv_message.h"
#include "server/received_sip.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"

void add_pcap_sip(int port_index, const str& packet, const ip_address& local, const ip_address& remote)
{
    // Every SIP packet of a call passes here: the command is built in one
    // block, the packet copied once.
    const str from = address_group(local);
    const str to = address_group(remote);
    str elements;
    elements.reserve(int(tlv_element_size(11)));
    tlv_append_int(elements, 64, port_index);
    const int64_t n = elements.length() + tlv_element_size(packet.length()) +
                      tlv_element_size(from.length()) + tlv_element_size(to.length());
    if (n > tlv_max_value_length) {
        // Too long to carry whole: element by element, each refused alone.
        elements.append(tlv_encode(tlv_packet, packet));
        elements.append(tlv_encode(134, from));
        elements.append(tlv_encode(45, to));
        nastel_post(tlv_encode(cmd_add_pcap_sip, elements));
        return;
    }
    str command;
    command.reserve(int(tlv_element_size(n)));
    tlv_append_header(command, cmd_add_pcap_sip, n);
    command.append(elements);
    tlv_append(command, tlv_packet, packet);
    tlv_append(command, 134, from);
    tlv_append(command, 45, to);
    nastel_post(command);
}
