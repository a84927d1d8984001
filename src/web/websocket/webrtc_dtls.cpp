#include "web/websocket/webrtc_dtls.h"

#include "core/format.h"
#include "core/log.h"
#include "core/tlv_message.h"
#include "pbx/account/account_names.h"
#include "system/bridge/srv_catalogue.h"
#include "server/trusted_commands.h"
#include "system/resource_usage.h"
#include "tls/tls_parameters.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/webrtc_call.h"

namespace {

constexpr int datagram_limit = 1400;

// The call of the Call-ID on the first WebSocket connection that holds it.
webrtc_call* call_of(const str& call_id, tcp_connection** owner)
{
    for (auto& [id, c] : connection_map) {
        if (c.kind != connection_websocket)
            continue;
        auto it = c.webrtc_calls.find(call_id);
        if (it == c.webrtc_calls.end() || !(it->second.call_id == call_id))
            continue;
        if (owner)
            *owner = &c;
        return &it->second;
    }
    return nullptr;
}

// RFC 5763 section 5: the "a=setup" of the answer decides the roles. A
// browser that says "active" connects as the DTLS client and the PBX
// serves; after any other value (our "active" answer to its offer, or its
// "passive") the PBX connects.
bool browser_is_dtls_client(const str& sdp)
{
    str rest = sdp;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        if (line.left(8) == "a=setup:")
            return line.substr_from(8).trim(str(" \t")) == "active";
    }
    return false;
}

void begin_handshake(tls_connection& dtls, const tcp_connection& c, bool as_client)
{
    const str domain = get_domain_name(c.domain_id);
    dtls.set_log_domain(c.domain_id);
    dtls.set_domain(domain);
    dtls.set_server_name(domain);
    set_tls_parameters(dtls);
    dtls.start_dtls(as_client);
    // As the server there is nothing to send before the Client Hello.
    if (!as_client)
        dtls.flight_ready = false;
}

void retransmit_callback(const str& call_id)
{
    webrtc_dtls_flush(call_id);
}

} // namespace

str sdp_fingerprint(const str& sdp)
{
    str rest = sdp;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        if (line.left(14) == "a=fingerprint:")
            return line.substr_from(14).trim(str(" \t"));
    }
    return str();
}

void handle_webrtc_dtls(const str& value)
{
    str call_id, action, data, rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case trusted_fields::call_port.tag: call_id = element; break;
        case trusted_fields::action.tag: action = element; break;
        case trusted_fields::packet.tag: data = element; break;
        default: break;
        }
    }
    tcp_connection* c = nullptr;
    webrtc_call* call = call_of(call_id, &c);
    if (!call)
        return;
    PBX_LOG(fac_sip, 5, "DTLS WebRTC call %s", format_arg_str(call_id));
    tls_connection& dtls = call->dtls;
    // The start (our ICE check answered) and the browser's first flight
    // race each other: whichever comes first sets up the context in the
    // role the offer and answer gave, and the other must not restart it.
    const bool as_client = !browser_is_dtls_client(call->sdp);
    if (action == "dtlsstart") {
        if (dtls.dtls_started)
            return;
        begin_handshake(dtls, *c, as_client);
    } else if (action == "dtlsclean") {
        dtls.reset();
        return;
    } else {
        if (!dtls.dtls_started) {
            if (as_client) {
                // Nothing can answer a Client Hello we have not sent yet.
                PBX_LOG(fac_sip, 7, "WebRTC call %s: DTLS record before the handshake, dropped",
                        format_arg_str(call_id));
                return;
            }
            begin_handshake(dtls, *c, false);
        }
        dtls.receive_dtls(data);
    }
    if (dtls.flight_ready || dtls.srtp_keys_ready) {
        dtls.flight_ready = false;
        dtls.retransmit_interval = 1;
        webrtc_dtls_flush(call_id);
    }
}

void webrtc_dtls_flush(const str& call_id)
{
    resource_usage_scope scope("DTLS retransmit callback");
    tcp_connection* c = nullptr;
    webrtc_call* call = call_of(call_id, &c);
    if (!call)
        return;
    PBX_LOG(fac_sip, 5, "Retransmit WebRTC call %s", format_arg_str(call_id));
    tls_connection& dtls = call->dtls;
    // RFC 6347 4.2.4: once the peer's last flight has come, the handshake
    // is over for us and our own flight is never sent again. Resent, it
    // reads to the peer as a lost last flight: it answers with its own
    // again, which brings us here again, until the peer gives up and
    // closes the association (Chromium does after a dozen rounds).
    if (!dtls.handshake_complete || dtls.last_flight_ours) {
        str datagram;
        for (const str& record : dtls.take_flight()) {
            if (!datagram.is_empty() && datagram.length() + record.length() > datagram_limit)
                send_wrtc_dtls(call_id, datagram);
            datagram.append(record);
        }
        send_wrtc_dtls(call_id, datagram);
    }
    if (dtls.handshake_complete && dtls.srtp_keys_ready) {
        dtls.retransmit_timer.clear();
        // RFC 5763 section 5: the keys are only as good as the peer's
        // certificate is the one its offer or answer announced.
        const str announced = sdp_fingerprint(call->sdp);
        if (announced.is_empty() || !dtls.peer_fingerprint_matches(announced)) {
            PBX_LOG_DOMAIN(fac_sip, 3, c->domain_id,
                           "WebRTC call %s: DTLS certificate does not match the SDP fingerprint, no keys",
                           format_arg_str(call_id));
            return;
        }
        post_wrtc_dtls_keys(call_id, dtls.srtp_key_material, dtls.srtp_profile, dtls.srtp_mki,
                            str(dtls.is_server() ? "server" : "client"));
        return;
    }
    if (dtls.retransmit_interval < 60) {
        dtls.retransmit_timer.callback(job_queue, int64_t(dtls.retransmit_interval) * 1000000000,
                                       callback_argument(retransmit_callback, call_id));
        dtls.retransmit_interval *= 2;
    }
}
