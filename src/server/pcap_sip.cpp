#include "server/pcap_sip.h"

#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"

namespace {

str address_group(const ip_address& address)
{
    str group = tlv_encode(tlv_ip_address, address.ip);
    group.append(tlv_encode_int(tlv_port, address.port));
    return group;
}

}  // namespace

void add_pcap_sip(int port_index, const str& packet, const ip_address& local, const ip_address& remote)
{
    str elements = tlv_encode_int(64, port_index);
    elements.append(tlv_encode(tlv_packet, packet));
    elements.append(tlv_encode(134, address_group(local)));
    elements.append(tlv_encode(45, address_group(remote)));
    nastel_post(tlv_encode(cmd_add_pcap_sip, elements));
}
