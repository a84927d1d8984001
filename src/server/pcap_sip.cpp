#include "server/pcap_sip.h"

#include <utility>

#include "core/run_mutexes.h"
#include "core/tlv_message.h"
#include "core/str_slice.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "server/received_sip.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

namespace {

// The value length of an address group (address_group's bytes).
int64_t address_group_length(const ip_address& address)
{
    return tlv_element_size(address.ip.length()) + tlv_element_size(tlv_int_value_length(address.port));
}

// An address group under a tag, written where it goes: the same bytes as
// the element of address_group's value, without that value.
void append_address_group(str& out, int tag, const ip_address& address)
{
    tlv_append_bytes_int_group(out, tag, tlv_ip_address, address.ip, tlv_port, address.port);
}

// Strict decimal, as the builders write it; anything else is no index.
bool parse_index_bytes(const unsigned char* p, int n, int& index)
{
    if (n <= 0 || n > 9)
        return false;
    int64_t value = 0;
    for (int i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    index = int(value);
    return true;
}

// The address group at [from, from + n) of message, whose bytes start at
// p: its elements read in place as a tlv_reader reads a message (a
// truncated element is cut at the group's end), the address viewing the
// message's block.
bool parse_address_group(const str& message, const unsigned char* p, int from, int n, ip_address& address)
{
    tlv_group_reader elements(p, from, n);
    int tag = 0, at = 0, length = 0;
    while (elements.next_span(tag, at, length)) {
        switch (tag) {
        case media_file_fields::address.tag:
            if (length > 0)
                assign_substr(address.ip, message, at, length);
            else
                address.ip.clear();
            break;
        case media_file_fields::address_port.tag: {
            int port = 0;
            if (!parse_index_bytes(p + at, length, port) || port > 65535)
                return false;
            address.port = port;
            break;
        }
        default: break;   // an element of a newer builder
        }
    }
    return true;
}
}  // namespace

void add_pcap_sip(int port_index, const str& packet, const ip_address& local, const ip_address& remote)
{
    // Every SIP packet a call sends passes here, mostly in a control loop's
    // flush, which has let the server's run go. When the run is free (or
    // already ours) the packet goes to its port's capture at once, in the
    // order it went out; taking it never waits, as the lock order allows.
    // Otherwise it is carried to the server half as a command, built in one
    // block, the packet copied once and the address groups written in place.
    if (srv_run_mutex.try_lock("add_pcap_sip", 1)) {
        if (port_index >= 0 && port_index < call_port_count)
            if (call_port* port = get_call_port(port_index))
                pcap_add_sip(*port, packet, local, remote);
        srv_run_mutex.unlock("add_pcap_sip", 2);
        return;
    }
    const int64_t from_length = address_group_length(local);
    const int64_t to_length = address_group_length(remote);
    const int64_t n = tlv_element_size(tlv_int_value_length(port_index)) + tlv_element_size(packet.length()) +
                      tlv_element_size(from_length) + tlv_element_size(to_length);
    if (n > tlv_max_value_length) {
        // Too long to carry whole: element by element, each refused alone.
        str elements;
        bridge_put_int(elements, media_file_fields::port_index, port_index);
        elements.append(tlv_encode(tlv_packet, packet));
        bridge_put(elements, media_file_fields::local_group, address_group(local));
        bridge_put(elements, media_file_fields::remote_group, address_group(remote));
        nastel_post(tlv_encode(cmd_add_pcap_sip, elements));
        return;
    }
    str command;
    command.reserve(int(tlv_element_size(n)));
    tlv_append_header(command, cmd_add_pcap_sip, n);
    bridge_put_int(command, media_file_fields::port_index, port_index);
    tlv_append(command, tlv_packet, packet);
    append_address_group(command, media_file_fields::local_group.tag, local);
    append_address_group(command, media_file_fields::remote_group.tag, remote);
    nastel_post(std::move(command));
}

void soap_add_pcap_sip(const str& value)
{
    // Every SIP packet of a call passes here: the elements are read in
    // place, the packet and addresses viewing the command's block.
    tlv_view_reader reader(value);
    str packet;
    int tag = 0, at = 0, length = 0;
    int index = 1024;
    ip_address source, destination;
    const unsigned char* p = reader.value_bytes();
    while (reader.next_span(tag, at, length)) {
        switch (tag) {
        case media_file_fields::port_index.tag:
            if (!parse_index_bytes(p + at, length, index))
                index = 1024;
            break;
        case media_file_fields::packet.tag:
            if (length > 0)
                assign_substr(packet, value, at, length);
            else
                packet.clear();
            break;
        case media_file_fields::local_group.tag:
            if (!parse_address_group(value, p, at, length, source))
                source.clear();
            break;
        case media_file_fields::remote_group.tag:
            if (!parse_address_group(value, p, at, length, destination))
                destination.clear();
            break;
        default: break;   // an element of a newer builder
        }
    }
    if (index < 0 || index >= call_port_count)
        return;
    // The packet views this command's block, which is the packet and its
    // few other elements: the backlog keeps that view rather than a copy.
    call_port* port = get_call_port(index);
    if (port)
        pcap_add_sip(*port, packet, source, destination, false, true);
}
