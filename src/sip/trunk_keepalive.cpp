// Keep-alive packets of a registered trunk: between registrations the path
// to the registrar (a NAT binding, a firewall pin-hole, a stream
// connection) is kept open by a STUN Binding Request or CR LF over the
// flow the registration learnt. SIP timer thread, srv_run_mutex held; the
// packet itself is written by the control half, which owns the socket.
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "net/stun.h"
#include "sip/message.h"
#include "sip/srv_trunk.h"
#include "sip/trunk_registration.h"
#include "system/threads.h"

namespace {

const str firewall_option("com.nortelnetworks.firewall");
constexpr int firewall_interval = 10;
constexpr int stream_crlf_interval = 30;
constexpr int stream_proxy_interval = 60;
constexpr int datagram_proxy_interval = 20;
constexpr int no_call_port = 1024;

bool is_connection_transport(const sip_transport& transport)
{
    return transport.kind == 2 || transport.kind == 3;
}

// The option tags of a Supported value, separated by commas and blanks.
bool lists_firewall_option(const str& value)
{
    int begin = 0;
    for (int i = 0; i <= value.length(); i++) {
        const bool separator = i == value.length() || value.at(i) == ',' || value.at(i) == ' ' ||
                               value.at(i) == '\t' || value.at(i) == '\r' || value.at(i) == '\n';
        if (!separator)
            continue;
        if (i > begin && value.substr(begin, i - begin) == firewall_option)
            return true;
        begin = i + 1;
    }
    return false;
}

void arm_keepalive(srv_trunk& trunk)
{
    trunk.keepalive_timer.callback(sip_timer_queue, seconds_to_ns(trunk.keepalive_interval),
                                   callback_argument(send_keep_alive, trunk.key));
}

str stun_binding_request_bytes()
{
    stun_message request(stun_binding_request, str(), false);
    *request.slot(stun_attribute_change_request) = str('\0', 4);
    return request.encode();
}

}  // namespace

void srv_trunk::check_firewall_support(const sip_message& response)
{
    if (firewall_keepalive)
        return;
    for (const str& value : response.get_header_values(str("Supported"), str("k"), false, ',')) {
        if (!lists_firewall_option(value))
            continue;
        firewall_keepalive = true;
        keepalive_mode = keepalive_crlf;
        keepalive_interval = firewall_interval;
        return;
    }
}

void choose_trunk_keepalive(srv_trunk& trunk)
{
    sip_uri proxy;
    if (!trunk.outbound_proxy.is_empty()) {
        proxy.assign(trunk.outbound_proxy);
        if (proxy.get_scheme().is_empty())
            proxy.assign(str("sip:") + trunk.outbound_proxy);
    }
    const str kind = proxy.get_param(str("keepalive"));
    const bool stun = kind.equals_nocase(str("stun"));
    if (stun || kind.equals_nocase(str("crlf"))) {
        trunk.keepalive_mode = stun ? keepalive_stun : keepalive_crlf;
        const str interval = proxy.get_param(str("interval"));
        trunk.keepalive_interval = interval.is_integer() && interval.length() <= 9 ? interval.to_int() : 0;
        if (trunk.keepalive_interval == 0)
            trunk.keepalive_interval =
                is_connection_transport(trunk.flow_transport) ? stream_proxy_interval : datagram_proxy_interval;
    } else if (trunk.keepalive_interval == 0 && is_connection_transport(trunk.flow_transport)) {
        trunk.keepalive_mode = keepalive_crlf;
        trunk.keepalive_interval = stream_crlf_interval;
    }
    // A running cadence is left alone: refreshes must not push it back.
    if (trunk.keepalive_interval > 0 && trunk.keepalive_mode != keepalive_none && !trunk.keepalive_timer.is_armed())
        arm_keepalive(trunk);
}

void send_keep_alive(const str& id)
{
    srv_run_mutex.must_own("send_keep_alive", 1);
    auto it = srvtrunks.find(id);
    if (it == srvtrunks.end())
        return;
    srv_trunk& trunk = it->second;
    if (trunk.flow_connection.is_empty()) {
        PBX_LOG_DOMAIN(fac_sip, 7, trunk.domain_id, "Cannot send keep alive on trunk %s because socket is not clear",
                       format_arg_str(trunk.name));
    } else {
        str payload;
        switch (trunk.keepalive_mode) {
        case keepalive_stun: payload = stun_binding_request_bytes(); break;
        case keepalive_crlf: payload = str("\r\n"); break;
        case keepalive_none: payload = str('\0', 4); break;
        default:
            PBX_LOG(fac_sip, 1, "Trunk %s: unknown keep-alive mode %d", format_arg_str(trunk.key),
                    format_arg_int(trunk.keepalive_mode));
            payload = str('\0', 4);
            break;
        }
        hooks::send_sip_packet(trunk.domain_id, no_call_port, trunk.flow_connection, trunk.flow_address,
                               encode_raw_piece(payload), str(), 0, false);
    }
    if (trunk.keepalive_interval > 0 && trunk.keepalive_mode != keepalive_none)
        arm_keepalive(trunk);
}
