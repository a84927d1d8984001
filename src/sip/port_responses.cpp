// Responses that reach a call port: call-set-up figures, the answer to a
// media audit, the match against the port's outstanding requests, and for
// the port's INVITE early media, PRACK, ACK, redirection and the report to
// the control half.
#include <cstdint>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/fax/fax_start.h"
#include "media/port_media.h"
#include "media/rtp_send.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_event_fields.h"
#include "sip/port_received.h"
#include "sip/port_sip_state.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"

int64_t port_responses_handled = 0;

namespace {

bool is_absent(const sip_message_core& message)
{
    return message.method.is_empty() && message.status == 0;
}

// The route entry of a tag holds its routes directly or as a member,
// depending on whether it records being fixed.
template <class entry_type>
void set_only_route(entry_type& entry, const name_addr& target)
{
    if constexpr (requires { entry.routes; }) {
        entry.routes.assign(1, target);
    } else {
        entry.assign(1, target);
    }
}

void take_setup_figures(call_port& port, const sip_message& response)
{
    if (response.status < 180 || response.status > 299)
        return;
    if (port.setup_answer_state == "NR") {
        port.setup_delay = int32_t(ns_diff(monotonic_now(), port.invite_time) / 1000000);
        port.setup_answer_state = "RG";
        if (!port.trunk.is_empty() && port.trunk != "0") {
            port.access_fail_count = get_service_access_fail_count(port.trunk);
            reset_service_access_fail_count(port.trunk);
        }
    }
    port.failed_requests = 0;
}

void take_audit_answer(call_port& port, const sip_message& response)
{
    if (!port.audit_sent)
        return;
    const int s = response.status;
    if (s == 404 || s == 408 || s > 479 || response.is_local) {
        port.reason_header = "Preemption;cause=3;text=\"Media Timeout\"";
        PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: RTP timeout", format_arg_int(port.index));
        send_media_timeout_report(port);
        send_hangup(port.index, str_constant<"oneway">());
    }
    port.audit_sent = false;
    port.last_rtp_time = monotonic_now();
    PBX_LOG_DOMAIN(fac_sip, 8, port.log_domain, "Port %d: Received response for audit", format_arg_int(port.index));
}

// A CANCEL that timed out leaves the INVITE unanswered: the port ends as if
// the INVITE itself had timed out.
void fail_invite_locally(int index, const sip_message_core& invite)
{
    sip_message timeout = sip_message::make_response(408, str_constant<"Request Timeout">(), invite);
    timeout.is_local = true;
    timeout.port = index;
    // The stored INVITE may be kept as handed to the sending layer, before
    // its Via; the inbound dispatch takes no response without one.
    if (timeout.via.empty())
        timeout.via.push_back(str_constant<"SIP/2.0/UDP {x-pre-adr};branch=z9hG4bK-local">());
    travel_backward(timeout);
}

// Step 5. False when the port is done with the response.
bool match_final_response(call_port& port, const sip_message& response)
{
    if (response.status < 200)
        return true;
    const str& method = response.cseq_method;
    if (!is_absent(sip_state(port).last_request_sent) && method == sip_state(port).last_request_sent->cseq_method) {
        PBX_LOG_DOMAIN(fac_sip, 7, port.log_domain, "Port %d: Clear last request", format_arg_int(port.index));
        const sip_message_core& sent = sip_state(port).last_request_sent;
        stop_message_repetition(sent.call_id, sent.cseq, sent.cseq_method);
        reset_message(sip_state(port).last_request_sent);
        if (response.status > 399 && response.is_local && method == sip_names::cancel &&
            !is_absent(sip_state(port).last_invite_sent)) {
            fail_invite_locally(port.index, sip_state(port).last_invite_sent);
            return false;
        }
    } else if (!is_absent(sip_state(port).last_invite_sent) && method == sip_state(port).last_invite_sent->cseq_method) {
        PBX_LOG_DOMAIN(fac_sip, 7, port.log_domain, "Port %d: Clear last INVITE", format_arg_int(port.index));
        const sip_message_core& sent = sip_state(port).last_invite_sent;
        stop_message_repetition(sent.call_id, sent.cseq, sent.cseq_method);
        reset_message(sip_state(port).last_invite_sent);
    } else if (!response.is_local) {
        PBX_LOG_DOMAIN(fac_sip, 8, port.log_domain, "Port %d: Response does not correspond to open request",
                       format_arg_int(port.index));
    }
    return true;
}

void take_next_nonce(call_port& port, const sip_message& response)
{
    const str info = response.get_header(str_constant<"Authentication-Info">(), str());
    if (info.is_empty())
        return;
    const str next = get_list_param(info, str_constant<"nextnonce">(), ',');
    if (!next.is_empty())
        port.digest_nonce = next;
}

str remote_direction(const call_port& port)
{
    const str direction = port.remote_sdp.audio_direction();
    return direction.is_empty() ? str_constant<"sendrecv">() : direction;
}

bool has_sdp(const sip_message& message)
{
    return !message.bodies.empty() && !message.bodies.front().sdp.empty();
}

void decide_pass_through(call_port& port)
{
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Determine pass-through mode after receiving response",
                   format_arg_int(port.index));
    determine_pt_mode(port);
    for (int32_t q : port.rtp_dest)
        if (call_port* other = get_call_port(q); other && !other->is_free())
            determine_pt_mode(*other);
    // The answer may have given the port a destination (arming the clock)
    // and then both legs pass-through: the clock then has nothing to do.
    stop_idle_media_clock();
}

void acknowledge_reliable(call_port& port, const sip_message& response)
{
    const str rack = reliable_rack(response);
    if (!rack.is_empty())
        send_prack(port, response.to.get_tag(), rack);
}

void take_answer(call_port& port, sip_message& response)
{
    port.ring_timer.clear();
    const str tag = response.to.get_tag();
    if (port.hangup_started) {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Call disconnected, sending BYE",
                       format_arg_int(port.index));
        send_port_ack(port, tag);
        send_port_bye(port, tag);
    } else {
        port.answer_time = monotonic_now();
        port.remote_party.set_tag(tag);
        send_port_ack(port, tag);
        if (port.force_srtp && port.srtp_receive_key.is_empty()) {
            send_port_bye(port, tag);
            PBX_LOG_DOMAIN(fac_media, 5, port.log_domain,
                           "Port %d: Did not receive a SRTP key, sending 415 Unsupported Media Type",
                           format_arg_int(port.index));
            leg_response_fields refused;
            refused.port = port.index;
            refused.code = 415;
            refused.reason = "Unsupported Media Type";
            refused.cseq = response.cseq;
            refused.cseq_method = response.cseq_method;
            refused.raw_response = response.text;
            refused.user_agent = port.peer_user_agent;
            hooks::leg_response_received(refused);
        }
        decide_pass_through(port);
    }
    port.invite_pending = false;
}

// True when the failure was a redirect that the port follows itself.
bool take_failure(call_port& port, sip_message& response)
{
    if (!response.is_local)
        send_failure_ack(port, response.to.get_tag());
    port.invite_pending = false;
    if (!port.follow_redirects || response.contact.size() != 1 || response.status > 399)
        return false;
    PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Redirecting call");
    response.status = 299;
    port.invite_pending = true;
    port.invite_done = false;
    port.remote_party.set_tag(str());
    set_only_route(port.route_sets[str()], name_addr(response.contact.front().get_uri()));
    log_route_set(port, str());
    port.outbound_proxy = str();
    send_invite(port);
    return true;
}

}  // namespace

void handle_port_response(int index, sip_message& response)
{
    port_responses_handled++;
    call_port* found = get_call_port(index);
    if (!found || found->is_free())
        return;
    call_port& port = *found;
    srv_log_sip_rx_domain(response, port.log_domain, index);
    take_setup_figures(port, response);
    take_audit_answer(port, response);
    if (port.is_free() || !match_final_response(port, response))
        return;
    process_sdp(port, response);
    check_remote_capabilities(port, response);
    take_next_nonce(port, response);
    if (response.cseq_method == sip_names::invite)
        port_invite_response(port, response);
    else
        reset_message(sip_state(port).last_request_sent);
}

void port_invite_response(call_port& port, sip_message& response)
{
    learn_route_set(port, response);
    str early_media;
    if (response.status >= 180 && response.status <= 199) {
        port.ringing_seen = true;
        early_media = response.get_header(str_constant<"P-Early-Media">(), str());
    }
    acknowledge_reliable(port, response);
    if (response.status >= 200 && response.status <= 299)
        take_answer(port, response);
    else if (response.status >= 300 && take_failure(port, response))
        return;
    // A refused switch to T.38 leaves the call on its audio (a request
    // pending is no refusal).
    if (response.status >= 300 && response.status != 491)
        fall_back_to_audio_fax(port);
    leg_response_fields r;
    r.port = port.index;
    r.code = response.status;
    r.reason = response.reason;
    r.cseq = response.cseq;
    r.cseq_method = response.cseq_method;
    r.direction = remote_direction(port);
    if (response.contact.size() == 1)
        r.contact = response.contact.front().to_text();
    r.has_sdp = has_sdp(response);
    r.early_media = early_media;
    r.raw_response = response.text;
    r.user_agent = port.peer_user_agent;
    hooks::leg_response_received(r);
}

str reliable_rack(const sip_message& response)
{
    if (response.status < 101 || response.status > 199)
        return str();
    for (const str& item : response.get_header_values(str_constant<"Require">(), str(), true, ',')) {
        if (item.trim(str(" \t")).to_lower() != "100rel")
            continue;
        const str rseq = response.get_header(str_constant<"RSeq">(), str()).trim(str(" \t"));
        if (rseq.is_empty() || !rseq.is_digits() || rseq.length() > 10 || rseq.to_int64() > int64_t(UINT32_MAX))
            return str();
        return rseq + " " + str(unsigned(response.cseq), 1) + " " + response.cseq_method;
    }
    return str();
}

void clear_last_request_sent(call_port& port)
{
    reset_message(sip_state(port).last_request_sent);
}
