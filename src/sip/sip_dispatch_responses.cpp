// The server half's decision on a received or locally made response: the
// trunk that sent the request, the control half (answers to MESSAGE) or the
// call port of the dialog, which the response may end. Transaction matching
// is the receiver's. SIP timer thread, srv_run_mutex held.
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "sip/constants.h"
#include "sip/sip_entry.h"
#include "sip/port_dialog.h"
#include "sip/srv_trunk.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "system/threads.h"

namespace {

const sdp_record* first_sdp(const sip_message& message)
{
    for (const sip_body& body : message.bodies)
        if (!body.sdp.empty())
            return &body.sdp.front();
    return nullptr;
}

// An answer's ICE values are taken one by one, with no comparison and no
// restart: the offer that asked for them came from this side.
void take_answer_credentials(call_port& port, const str& remote_ufrag, const str& remote_pwd, const str& local_ufrag,
                             const str& local_pwd)
{
    if (!remote_ufrag.is_empty()) {
        port.remote_ice_ufrag = remote_ufrag;
        port.local_ice_ufrag = local_ufrag;
    }
    if (!remote_pwd.is_empty()) {
        port.remote_ice_pwd = remote_pwd;
        port.local_ice_pwd = local_pwd;
    }
}

void take_response_ice(call_port& port, const sip_message& response)
{
    const sdp_record* sdp = first_sdp(response);
    if (!sdp)
        return;
    const str local_ufrag = response.get_header(sip_text::header_local_ice_ufrag, empty_str);
    const str local_pwd = response.get_header(sip_text::header_local_ice_pwd, empty_str);
    for (const sdp_media& media : sdp->media)
        take_answer_credentials(port, media.attribute(sip_text::attribute_ice_ufrag),
                                media.attribute(sip_text::attribute_ice_pwd), local_ufrag, local_pwd);
    if (port.local_ice_pwd.is_empty())
        take_answer_credentials(port, sdp->attribute(sip_text::attribute_ice_ufrag),
                                sdp->attribute(sip_text::attribute_ice_pwd), local_ufrag, local_pwd);
}

// One hang-up event, then the port is released.
void end_dialog(int index, const str& reason)
{
    hooks::port_hangup(index, reason, vq_session_report(index));
    erase_call_port(index);
}

}  // namespace

void travel_backward(sip_message& response)
{
    if (response.via.empty() || response.status == 100)
        return;
    const str& method = response.cseq_method;
    if (method == sip_names::register_ || method == sip_names::options) {
        srv_trunk* trunk = find_from_index(trunk_callid_index, response.call_id);
        if (trunk && ((trunk->type == "register" && method == sip_names::register_) ||
                      (trunk->type == "options" && method == sip_names::options))) {
            srv_run_mutex.must_own("travel_backward", 1);
            srv_log_sip_rx_domain(response, trunk->domain_id, response.port);
            trunk_registration_response(*trunk, response);
            return;
        }
    }
    if (method == sip_names::message) {
        hooks::message_answered(response.call_id);
        return;
    }
    const int index = response.port;
    call_port* port = get_call_port(index);
    if (!port || port->index < 0 || port->index > 1023)
        return;
    // Proxy mode is the business of trunks only: a response on a trunk's
    // call, from the trunk's own address, may switch it on.
    if (response.get_header(sip_text::header_proxy_mode, empty_str) == "true" && !port->trunk.is_empty() &&
        is_trunk_by_address(response))
        port->proxy_mode = true;
    handle_port_response(index, response);
    if (response.webrtc)
        port->webrtc = true;
    take_response_ice(*port, response);

    const int domain = port->log_domain;
    if (method == sip_names::invite && response.status > 299 && port->answer_time.is_zero()) {
        PBX_LOG_DOMAIN(fac_sip, 5, domain, "INVITE Response %d %s: Terminate %s", format_arg_int(response.status),
                       format_arg_str(response.reason), format_arg_str(response.call_id));
        end_dialog(index, port->hangup_reason);
    } else if (method == sip_names::cancel && response.status > 299 && response.is_local) {
        PBX_LOG_DOMAIN(fac_sip, 5, domain, "CANCEL Response: Terminate %s", format_arg_str(response.call_id));
        end_dialog(index, str("timeout"));
    } else if (method == sip_names::bye && response.status > 199) {
        PBX_LOG_DOMAIN(fac_sip, 5, domain, "BYE Response: Terminate %s", format_arg_str(response.call_id));
        measure_disconnect_delay(*port);
        end_dialog(index, port->hangup_reason);
    }
}
