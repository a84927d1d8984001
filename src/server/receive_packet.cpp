#include "server/receive_packet.h"

#include "core/tlv_message.h"
#include "sip/sip_entry.h"

namespace {

ip_address decode_address(const str& group)
{
    ip_address address;
    tlv_reader elements(group);
    int tag = 0;
    str value;
    while (elements.next(tag, value)) {
        if (tag == 4)
            address.ip = value;
        else if (tag == 101)
            address.port = value.to_int();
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
    str value;
    while (rest.next(tag, value)) {
        switch (tag) {
        case 66:
            connection = value;
            break;
        case 73:
            packet = value;
            break;
        case 134:
            source = decode_address(value);
            break;
        case 45:
            local = decode_address(value);
            break;
        case 145:
            transport = value;
            break;
        default:
            break;
        }
    }
    filter_sip_traffic(connection, packet, source, local, transport);
}
