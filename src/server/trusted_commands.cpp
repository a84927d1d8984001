#include "server/trusted_commands.h"

#include <cstring>
#include <utility>


#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "media/port_srtp.h"
#include "net/access_list.h"
#include "media/port_lookup.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/domain_log_filters.h"
#include "system/threads.h"

namespace {

str wrtc_dtls_command(const str& call_id, const char* action, const str& data)
{
    str elements = tlv_encode(tlv_port_call_id, call_id);
    bridge_put_cstr(elements, trusted_fields::action, action);
    elements += tlv_encode(tlv_packet, data);
    return elements;
}

// "send": out through the RTP socket that has the port's current
// destination, and into the call's capture as sent by the port's own media
// address. A send that fails is not reported to the control half.
void send_dtls_records(call_port& port, const str& data)
{
    udp_socket& socket = port.rtp_socket_v4.get_destination().is_empty() ? port.rtp_socket_v6 : port.rtp_socket_v4;
    if (!socket.send(data)) {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: DTLS records not sent", format_arg_int(port.index));
        return;
    }
    pcap_add_rtp(port, data, port.local_rtp_address, socket.get_destination());
}

}  // namespace

void set_sip_filter(int domain_row, const str& text)
{
    str elements = tlv_encode_int(tlv_domain, domain_row);
    elements += tlv_encode(tlv_value, text);
    nastel_post(tlv_encode(cmd_sip_filter, elements));
}

void soap_sip_filter(const str& value)
{
    srv_run_mutex.must_own("soap_sip_filter", 0);
    str rest = value, element, domain, text;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_domain: domain = element; break;
        case tlv_value: text = element; break;
        default: PBX_LOG(fac_soap, 9, "SIP filter: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // A domain text that is no number names no row: 0, as when absent.
    const int domain_row = domain.is_integer() && domain.trim(str(" ")).length() <= 9 ? int(domain.to_int64()) : 0;
    set_domain_sip_log_filter(domain_row, text);
}

void out_trusted_address(const ip_address& address, int transport, int seconds, const str& comment)
{
    str elements = tlv_encode(tlv_ip_address, address.ip);
    if (address.port > 0)
        elements += tlv_encode_int(tlv_port, address.port);
    bridge_put_int(elements, trusted_fields::access_list, transport);
    if (seconds > 0)
        bridge_put_int(elements, trusted_fields::seconds, seconds);
    if (!comment.is_empty())
        bridge_put(elements, trusted_fields::comment, comment);
    out_post(tlv_encode(evt_trusted_address, elements));
}

void post_trunk_trusted_address(const str& trunk_name, const ip_address& address, bool explicit_port, bool udp,
                                int ttl)
{
    const str comment = format("Trunk %s", format_arg_str(trunk_name));
    const int seconds = ttl > 0 ? ttl : 0;
    if (explicit_port) {
        out_trusted_address(address, udp ? 1 : 2, seconds, comment);
        return;
    }
    const ip_address host(address.ip, 0);
    out_trusted_address(host, 1, seconds, comment);
    out_trusted_address(host, 2, seconds, comment);
}

void handle_trusted_address(const str& value)
{
    ctrl_run_mutex.must_own("handle_trusted_address", 0);
    str rest = value, element, bytes, port, list, seconds, comment;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_ip_address: bytes = element; break;
        case tlv_port: port = element; break;
        case trusted_fields::access_list.tag: list = element; break;
        case trusted_fields::seconds.tag: seconds = element; break;
        case trusted_fields::comment.tag: comment = element; break;
        default: PBX_LOG(fac_soap, 9, "Trusted address: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int64_t list_number = list.is_integer() ? list.to_int64() : 0;
    const int64_t port_number = port.is_empty() ? 0 : port.is_integer() ? port.to_int64() : -1;
    const int64_t duration = seconds.is_empty() ? 0 : seconds.is_integer() ? seconds.to_int64() : -1;
    if ((bytes.length() != 4 && bytes.length() != 16) || list_number < 1 || list_number > 3 || port_number < 0 ||
        port_number > 65535 || duration < 0 || duration > INT32_MAX) {
        PBX_LOG(fac_soap, 3, "Trusted address refused: %d address bytes, list %s, port %s, %s seconds",
                format_arg_int(bytes.length()), format_arg_str(list), format_arg_str(port), format_arg_str(seconds));
        return;
    }
    // With a port only that port of the address is trusted: the port's 16
    // bits join the prefix.
    const int bits = bytes.length() * 8 + (port_number > 0 ? 16 : 0);
    add_address_entry(ip_address(bytes, int(port_number)), bits, true, int(list_number), int(duration), comment);
}

void send_wrtc_dtls(const str& call_id, str& data)
{
    if (!data.is_empty())
        nastel_post(tlv_encode(cmd_wrtc_dtls_output, wrtc_dtls_command(call_id, "send", data)));
    data = str();
}

void post_wrtc_dtls_keys(const str& call_id, const str& material, const str& profile, const str& mki,
                         const str& role)
{
    str elements = wrtc_dtls_command(call_id, "keys", material);
    bridge_put(elements, trusted_fields::profile, profile);
    bridge_put(elements, trusted_fields::mki, mki);
    bridge_put(elements, trusted_fields::role, role);
    nastel_post(tlv_encode(cmd_wrtc_dtls_output, elements));
}

void post_wrtc_dtls_reset(const str& call_id)
{
    nastel_post(tlv_encode(cmd_wrtc_dtls_output, wrtc_dtls_command(call_id, "reset", str())));
}

void soap_wrtc_dtls_output(const str& value)
{
    srv_run_mutex.must_own("soap_wrtc_dtls_output", 0);
    port_reference which;
    str rest = value, element, action, data, profile, mki, role;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case trusted_fields::action.tag: action = element; break;
        case tlv_packet: data = element; break;
        case trusted_fields::profile.tag: profile = element; break;
        case trusted_fields::mki.tag: mki = element; break;
        case trusted_fields::role.tag: role = element; break;
        default: PBX_LOG(fac_soap, 9, "WebRTC DTLS: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    call_port& port = *get_call_port(index);
    if (action == "send") {
        send_dtls_records(port, data);
    } else if (action == "keys") {
        // The role only: the keys themselves never reach a log.
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Set DTLS SRTP key for %s", format_arg_int(index),
                       format_arg_str(role));
        set_srtp_keys(port, data, profile, mki, role);
    } else if (action == "reset") {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Reset SRTP key", format_arg_int(index));
        port.dtls_reset = true;
    }
}

void out_webrtc_dtls(const str& data, const str& call_id, const char* kind)
{
    // Written in place under the event's own header, posted by move.
    const int kind_length = kind ? int(std::strlen(kind)) : 0;
    const auto in_place = [&] {
        str event;
        const int at = tlv_open_element(event, evt_webrtc_dtls);
        tlv_append(event, tlv_port_number, call_id);
        tlv_append_header(event, trusted_fields::action.tag, kind_length);
        event.append_bytes(kind, kind_length);
        tlv_append(event, tlv_packet, data);
        tlv_close_element(event, at);
        return event;
    };
    out_post(write_message(
        evt_webrtc_dtls,
        [&](auto& out) {
            out.bytes(tlv_port_number, call_id);
            out.bytes(trusted_fields::action.tag, kind, kind_length);
            out.bytes(tlv_packet, data);
        },
        in_place));
}

void forward_webrtc_dtls(const str& value)
{
    hooks::webrtc_dtls(value);
}
