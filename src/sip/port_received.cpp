// Requests that reach a call port: retransmissions and stale requests are
// dropped, a new incoming call waits for the control half's caller check and
// then for its state, and once the state is set each method has its handler.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/port_media.h"
#include "media/port_reinvite.h"
#include "media/port_sdp.h"
#include "media/port_srtp.h"
#include "sip/port_sip_state.h"
#include "sip/srv_trunk.h"
#include "system/settings_table.h"
#include "sip/cseq_table.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_offer.h"
#include "sip/pending_packet.h"
#include "sip/port_received.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "media/port_rtcp.h"
#include "sip/port_event_fields.h"
#include "system/srv_registry.h"

int64_t port_requests_handled = 0;

namespace {

const str trim_blanks(" \t\r\n");

bool is_absent(const sip_message_core& message)
{
    return message.method.is_empty() && message.status == 0;
}

bool same_request(const sip_message_core& a, const sip_message_core& b)
{
    return a.cseq == b.cseq && a.method == b.method && a.from.get_tag() == b.from.get_tag();
}

// 100 "Trying" goes straight back: it only stops the peer's retransmissions
// and carries nothing of the dialog.
void send_trying(const sip_message& request)
{
    send_packet(std::unique_ptr<sip_message>(
        new sip_message(sip_message::make_response(100, str_constant<"Trying">(), request))));
}

// An INVITE is answered through its transaction; any other request as the
// port's last request received.
void answer(call_port& port, const sip_message& request, int code, const str& reason)
{
    if (request.method == sip_names::invite)
        send_invite_response(port, code, reason);
    else
        send_port_response(port, code, reason, request.cseq, request.method, str(), str());
}

// A description the port refuses (see process_sdp). The first INVITE of
// the port ends the call attempt with it: the state code makes the ACK
// release the port. A later offer (a re-INVITE, an UPDATE) is refused
// alone, and the session goes on as it was (RFC 3261 section 14.2).
void refuse_description(call_port& port, const sip_message& request, int code)
{
    const str reason = code == 488 ? str_constant<"Not Acceptable Here">() : str_constant<"Unsupported Media Type">();
    if (request.method == sip_names::invite && !port.state_set && !port.call_reported) {
        port.state_code = code;
        port.state_reason = reason;
    }
    answer(port, request, code, reason);
}

// Display name and URI, without tag or parameters.
str party_text(const name_addr& party)
{
    return party.name_and_uri_text();
}

str called_uri(const sip_message& request)
{
    const str called = request.get_header(str_constant<"P-Called-Party-ID">(), str());
    if (!called.is_empty())
        return name_addr(called).get_uri().to_text();
    return request.request_uri.to_text();
}

bool is_zero(const str& value)
{
    return value.is_integer() && value.to_int() == 0;
}

// The fields that the port and the registrations give: the caller check's
// answer may change them (the trunk binding, say) before the call is
// reported.
void port_fields(incoming_call_fields& call, const call_port& port, const sip_message& request)
{
    call.port = port.index;
    call.call_id = port.call_id;
    call.trunk = port.trunk;
    call.registration_call_id = find_registration_of_request(request);
    call.contact_text = port.contact_text;
}

void fill_call_fields(incoming_call_fields& call, const call_port& port, const sip_message& request)
{
    port_fields(call, port, request);
    call.from = party_text(request.from);
    call.to = party_text(request.to);
    call.called_uri = called_uri(request);
    call.preferred_identity = request.get_header(str_constant<"P-Preferred-Identity">(), str());
    call.source_text = request.remote.to_transport_string(request.transport);
    call.asserted_identity = request.get_header(str_constant<"P-Asserted-Identity">(), str());
    call.remote_party_id = request.get_header(str_constant<"Remote-Party-ID">(), str());
    call.raw_request = request.text;
    call.source_address = request.remote.ip;
    call.source_port = request.remote.port;
}

// Whether the caller check's fields were read from this very request (the
// same received text).
bool checked_this_request(const incoming_call_fields& checked, const sip_message& request)
{
    return !request.text.is_empty() && checked.raw_request.bytes() == request.text.bytes() &&
           checked.raw_request.length() == request.text.length();
}

void post_incoming_call(call_port& port, const sip_message& request)
{
    // The fields of the caller check, when it was about this request, are
    // taken over and completed: what the request gives is read from it
    // once, and only what the port gives is read again.
    std::unique_ptr<incoming_call_fields> taken = std::move(sip_state(port).checked_call);
    if (taken && checked_this_request(*taken, request)) {
        port_fields(*taken, port, request);
    } else {
        taken = std::make_unique<incoming_call_fields>();
        fill_call_fields(*taken, port, request);
    }
    incoming_call_fields& call = *taken;
    call.replaces = request.get_header(str_constant<"Replaces">(), str());
    call.codec = port.send_codec;
    call.privacy = privacy_requested(request);
    call.auto_answer = auto_answer_requested(request);
    if (!request.contact.empty())
        call.contact = request.contact.front().to_text();
    for (const name_addr& entry : request.history_info)
        call.history_info.push_back(entry.to_text());
    call.diversion = request.get_header(str_constant<"Diversion">(), str());
    call.user_agent = port.peer_user_agent;
    hooks::incoming_call(call);
}

// Step 2: the request as received from the network. False when it is a
// retransmission, a stale request, an ACK (handled here) or our own request
// come back.
bool take_new_request(call_port& port, sip_message& request)
{
    check_remote_capabilities(port, request);
    port.remote_address = request.remote;
    sip_state(port).remote_transport = request.transport;
    const str& method = request.method;
    if (method == sip_names::ack) {
        if (is_absent(sip_state(port).last_invite_received) || request.cseq != sip_state(port).last_invite_received->cseq)
            return false;
        reset_message(sip_state(port).last_invite_received);
        process_sdp(port, request);
        return false;
    }
    if (method == sip_names::invite) {
        if (!is_absent(sip_state(port).last_invite_received) && sip_state(port).last_invite_received->cseq == request.cseq)
            return false;
        keep_request(sip_state(port).last_invite_received, request);
    } else if (method == sip_names::cancel) {
        if (is_absent(sip_state(port).last_invite_received) || sip_state(port).last_invite_received->cseq != request.cseq)
            return false;
        keep_request(sip_state(port).last_request_received, request);
    } else {
        if (!is_absent(sip_state(port).last_request_received) && sip_state(port).last_request_received->cseq >= request.cseq)
            return false;
        keep_request(sip_state(port).last_request_received, request);
    }
    if (is_own_request(port, request)) {
        answer(port, request, 482, str_constant<"Loop Detected">());
        return false;
    }
    return true;
}

// A request that has to wait, taken into the queue: by its holder when a
// queue held it already (the message stays where it is), else moved.
void queue_request(request_queue& queue, sip_message& request, request_queue::holder* held)
{
    if (held != nullptr && *held)
        queue.push_back(std::move(*held));
    else
        queue.push_back(std::move(request));
}

// Step 3: until the control half has vetted the caller, requests wait.
void wait_for_caller_check(call_port& port, sip_message& request, request_queue::holder* held)
{
    if (!port.check_sent) {
        auto call = std::make_unique<incoming_call_fields>();
        fill_call_fields(*call, port, request);
        hooks::incoming_call_check(*call);
        port.check_sent = true;
        // Kept for the call's report, unless the check's answer came at
        // once and the call is reported already.
        if (!port.is_free() && !port.call_reported)
            sip_state(port).checked_call = std::move(call);
    }
    // The request is taken into the queue rather than copied: the receiver
    // has no further use for it. The eleventh one would empty the queue at
    // once, so it is not taken at all.
    const sip_message* waiting = &request;
    if (sip_state(port).check_queue.size() + 1 >= 11) {
        PBX_LOG_DOMAIN(fac_sip, 4, port.log_domain, "Security has %d pending packets",
                       format_arg_size(sip_state(port).check_queue.size() + 1));
        sip_state(port).check_queue.clear();
    } else {
        queue_request(sip_state(port).check_queue, request, held);
        waiting = &sip_state(port).check_queue.back();
    }
    if (!port.trying_sent) {
        send_trying(*waiting);
        port.trying_sent = true;
    }
}

void release_challenged_port(int index)
{
    if (call_port* port = get_call_port(index); port && !port->is_free())
        erase_call_port(index);
}

// Step 4: the challenge went out; a caller that never answers it does not
// keep the port.
void after_challenge(call_port& port)
{
    port.challenge_timer.callback(sip_timer_queue, ms_to_ns(10000),
                                  callback_argument(release_challenged_port, port.index));
    const str old_tag = port.local_party.get_tag();
    const str new_tag = random_id(10);
    port.local_party.set_tag(new_tag);
    rename_cseq_entry(port.call_id, old_tag, new_tag);
}

void dispatch_in_dialog(call_port& port, sip_message& request)
{
    const str& m = request.method;
    if (m == sip_names::invite)
        port_reinvite(port, request);
    else if (m == sip_names::cancel)
        port_cancel(port, request);
    else if (m == sip_names::bye)
        port_bye(port, request);
    else if (m == sip_names::info)
        port_info(port, request);
    else if (m == sip_names::refer)
        port_refer(port, request);
    else if (m == sip_names::prack)
        port_prack(port, request);
    else if (m == sip_names::update)
        port_update(port, request);
    else if (m == sip_names::options)
        port_options(port, request);
    else if (m == sip_names::notify)
        port_notify(port, request);
    else
        answer(port, request, 501, str_constant<"Not Implemented">());
}

const sdp_record* first_sdp(const sip_message& message)
{
    if (message.bodies.empty() || message.bodies.front().sdp.empty())
        return nullptr;
    return &message.bodies.front().sdp.front();
}

str first_sdp_text(const sip_message& message)
{
    const sip_body& body = message.bodies.front();
    if (!body.received_text.is_empty())
        return body.received_text;
    if (message.bodies.size() == 1 && !message.body_text.is_empty())
        return message.body_text;
    return body.sdp.front().print(true);
}

bool trunk_wants_one_mline(const call_port& port)
{
    if (port.trunk.is_empty())
        return false;
    auto it = srvtrunks.find(port.trunk);
    return it != srvtrunks.end() && it->second.sdpreq == "mlines";
}

// A final failure to an offer that was relayed from the connected port goes
// back to whoever is still waiting for the answer.
void relay_rejection(call_port& port, const sip_message& response)
{
    PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Re-INVITE was rejected");
    std::vector<call_port*> waiting{&port};
    for (int32_t q : port.rtp_dest)
        if (call_port* other = get_call_port(q); other && !other->is_free() && other != &port)
            waiting.push_back(other);
    for (call_port* p : waiting) {
        p->sdp_state = 0;
        if (!is_absent(sip_state(*p).last_invite_received))
            send_invite_response(*p, response.status, response.reason);
    }
}

int hold_timeout(int which)
{
    return std::max(10, srv_registry_cell(which).to_int());
}

// A 32-bit number of a SIP header (RSeq, CSeq): digits only, no wrap.
bool read_u32(const str& text, uint32_t& out)
{
    if (text.is_empty() || text.length() > 10 || !text.is_digits())
        return false;
    const int64_t value = text.to_int64();
    if (value < 0 || value > int64_t(UINT32_MAX))
        return false;
    out = uint32_t(value);
    return true;
}

// The reliable provisional response of the port that a PRACK's RAck names
// (RFC 3262 section 7.2): the latest response of that CSeq still held by
// the transaction layer, with the same RSeq.
bool rack_matches(const call_port& port, const str& rack)
{
    uint32_t rseq = 0, cseq = 0, sent = 0;
    const str method = rack.word(2, str_constant<" ">());
    if (!read_u32(rack.word(0, str_constant<" ">()), rseq) || !read_u32(rack.word(1, str_constant<" ">()), cseq) ||
        method.is_empty())
        return false;
    const auto range = pending_packets.equal_range(port.call_id);
    for (auto it = range.first; it != range.second; ++it) {
        // A compact record is a final response, an ACK or an answered INVITE.
        if (it->second->compact)
            continue;
        const sip_message& m = it->second->message();
        if (m.is_request || m.status < 101 || m.status > 199 || m.cseq_method != method || m.cseq != cseq)
            continue;
        if (read_u32(m.get_header(str_constant<"RSeq">(), str()).trim(trim_blanks), sent) && sent == rseq)
            return true;
    }
    return false;
}

// A CANCEL of an INVITE that is still waiting for the caller check, the
// digest step or the control half's first state: RFC 3261 section 9.2
// wants 200 for the CANCEL and 487 for the INVITE now, not whenever the
// call gets that far. Before the call was reported nothing of it exists
// in the control half, so the port goes at once; after, the control half
// ends the call on the hang-up.
void cancel_waiting_invite(call_port& port, sip_message& request)
{
    // The INVITE already has its final answer, the challenge: the CANCEL
    // finds its transaction but changes nothing.
    if (port.challenge_timer.is_armed()) {
        send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
        return;
    }
    if (port.call_reported) {
        port_cancel(port, request);
        return;
    }
    PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: INVITE cancelled before the call was taken in",
                   format_arg_int(port.index));
    send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
    port.state_code = 487;
    port.state_reason = str_constant<"Request Terminated">();
    send_invite_response(port, 487, port.state_reason);
    erase_call_port(port.index);
}

}  // namespace

namespace {

// held: the holder of a request re-run from a queue, taken over when the
// request has to wait again (handle_held_request); null for one received.
void run_port_request(int index, sip_message& request, bool rerun, request_queue::holder* held)
{
    port_requests_handled++;
    call_port* found = get_call_port(index);
    if (!found || found->is_free())
        return;
    call_port& port = *found;
    srv_log_sip_rx_domain(request, port.log_domain, index);
    if (!rerun && !take_new_request(port, request))
        return;
    if (request.method == sip_names::cancel && port.incoming && !port.state_set) {
        cancel_waiting_invite(port, request);
        return;
    }
    if (!port.accepted && port.incoming) {
        wait_for_caller_check(port, request, held);
        return;
    }
    if (!request.transport_authenticated && authenticate_port_request(port, request)) {
        after_challenge(port);
        return;
    }
    port.challenge_timer.clear();
    request.transport_authenticated = true;
    if (const int refusal = process_sdp(port, request); refusal != 0) {
        PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Process sdp returned failed", format_arg_int(index));
        refuse_description(port, request, refusal);
        return;
    }
    if (port.state_set) {
        dispatch_in_dialog(port, request);
        return;
    }
    if (!port.call_reported && request.method == sip_names::invite) {
        post_incoming_call(port, request);
        port.call_reported = true;
    }
    // Taken, not copied: see wait_for_caller_check.
    queue_request(sip_state(port).state_queue, request, held);
    if (!port.trying_sent) {
        send_trying(sip_state(port).state_queue.back());
        port.trying_sent = true;
    }
}

}  // namespace

void handle_port_request(int index, sip_message& request, bool rerun)
{
    run_port_request(index, request, rerun, nullptr);
}

void handle_held_request(int index, request_queue::holder& request)
{
    run_port_request(index, *request, true, &request);
}

int process_sdp(call_port& port, const sip_message& message)
{
    if (const sdp_record* sdp = first_sdp(message)) {
        if (trunk_wants_one_mline(port) && sdp->media.size() > 1) {
            PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Reject SDP with multiple SDP m-lines",
                           format_arg_int(port.index));
            return 415;
        }
        // A received body was parsed from the very text that would be read
        // again here: its parse is taken as it stands.
        const sip_body& body = message.bodies.front();
        const bool parsed_from_text = !body.received_text.is_empty() ||
                                      (message.bodies.size() == 1 && !message.body_text.is_empty() &&
                                       message.received_multipart_type.is_empty());
        const bool over_tls = message.transport.kind == 3;
        const bool ok = parsed_from_text ? process_remote_sdp(port, *sdp, over_tls)
                                         : process_remote_sdp(port, first_sdp_text(message), over_tls);
        port.proxy_sdp = message.body_text;
        if (message.is_request && port.sdp_state != 0)
            send_trying(message);
        return ok ? 0 : 488;
    }
    if (message.is_request) {
        if (message.method == sip_names::invite)
            port.remote_sdp.reset();
    } else if (message.status >= 300 && port.sdp_state == 2) {
        relay_rejection(port, message);
    }
    return 0;
}

bool is_own_request(call_port& port, const sip_message& request)
{
    return (!is_absent(sip_state(port).last_invite_sent) && same_request(request, sip_state(port).last_invite_sent)) ||
           (!is_absent(sip_state(port).last_request_sent) && same_request(request, sip_state(port).last_request_sent));
}

void set_local_sdp_type(call_port& port)
{
    switch (port.offer_state) {
    case 3: port.local_sdp.type = "offer"; break;
    case 4:
    case 5: port.local_sdp.type = "answer"; break;
    default: port.local_sdp.type = str(); break;
    }
}

void port_reinvite(call_port& port, sip_message& request)
{
    const int code = port.state_code;
    if (code >= 300) {
        send_invite_response(port, code, port.state_reason);
    } else if (code >= 200) {
        // A re-INVITE refreshes the dialog's remote target (RFC 3261
        // 12.2.2): a phone that moved names its new address in the Contact,
        // and the port's next requests (the BYE above all) must go there.
        if (port.invite_done)
            learn_route_set(port, request);
        if (!port.invite_done) {
            connect_port(port);
        } else if (port.sdp_state != 0) {
            set_rtp_timeout(port, hold_timeout(setting::timeout_hold));
        } else if (!port.fax.is_idle()) {
            // The fax part answered the offer with its T.38 description;
            // the audio description must not replace it.
            port.offer_state = offer_state_on_send(port.offer_state, code);
            port.local_sdp.type = local_sdp_type(port.offer_state);
            send_invite_response_with_sdp(port, code, port.state_reason, port.local_sdp);
        } else {
            update_available_codecs(port);
            const bool keyed = !port.srtp_send_key.is_empty();
            // Resuming after hold: a fresh key, so that media recorded
            // while held cannot be replayed into the call. A browser leg
            // learns its keys only from the DTLS handshake, never from an
            // a=crypto line, so it keeps the handshake's key (and still
            // gets the new SSRC below).
            if (port.on_hold && keyed && !port.webrtc) {
                port.srtp_send_key = random_bytes(30);
                write_crypto_lines(port);
                port.local_sdp.session_version = str_increment_number(port.local_sdp.session_version);
                apply_srtp_tx_key(port);
            }
            const str before = port.local_sdp.print(true);
            write_port_sdp(port);
            if (port.local_sdp.print(true) != before)
                port.local_sdp.session_version = str_increment_number(port.local_sdp.session_version);
            offer_answer_step(port);
            str direction = port.remote_sdp.audio_direction();
            if (direction.is_empty())
                direction = "sendrecv";
            hooks::leg_hold(port.index, direction);
            if (direction == "recvonly" || direction == "sendonly" || direction == "inactive") {
                port.on_hold = true;
                set_rtp_timeout(port, hold_timeout(setting::timeout_hold));
                determine_pt_mode(port);
            } else {
                if (port.on_hold && keyed) {
                    port.ssrc = random_bytes(4);
                    port.rtp_seq = int32_t(random_range(16384, 49152));
                    apply_srtp_tx_key(port);
                }
                port.on_hold = false;
                for (int32_t q : port.rtp_dest) {
                    call_port* other = get_call_port(q);
                    if (!other || other->is_free())
                        continue;
                    for (relay_slot& slot : other->relay)
                        if (slot.source == port.index)
                            empty_relay_slot(slot);
                }
                set_rtp_timeout(port, hold_timeout(setting::timeout_connected));
                determine_pt_mode(port);
            }
        }
    }
    port.invite_done = true;
}

void port_cancel(call_port& port, sip_message& request)
{
    send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
    // The INVITE already has its final failure (a refusal, or the 487 of
    // an earlier copy of this CANCEL): RFC 3261 section 9.2, the CANCEL
    // changes nothing and no second final answer goes out.
    if (port.answer_time.is_zero() && port.state_code >= 300)
        return;
    if (!port.answer_time.is_zero()) {
        // The BYE keeps the dialog's own remote tag: storing the local tag
        // there would leave the port unable to match the BYE's answer.
        send_port_bye(port, port.remote_party.get_tag());
    } else {
        send_invite_response(port, 487, str_constant<"Request Terminated">());
        port.state_code = 487;
    }
    hooks::port_hangup(port.index, str_constant<"cancel">(), vq_session_report(port.index));
}

void port_bye(call_port& port, sip_message& request)
{
    std::unique_ptr<sip_message> ok(new sip_message(sip_message::make_response(200, str_constant<"Ok">(), request)));
    add_response_contact(port, *ok, request);
    const str agent = get_user_agent();
    if (!agent.is_empty())
        ok->add_header(str_constant<"User-Agent">(), agent);
    send_packet(std::move(ok));
    if (port.packets_received > 0 && port.rtp_dest.size() == 1) {
        call_port* other = get_call_port(*port.rtp_dest.begin());
        if (other && !other->is_free() && !other->last_rtp_time.is_zero()) {
            const int64_t elapsed = ns_diff(monotonic_now(), other->last_rtp_time) / 1000000;
            if (bye_report_due(elapsed))
                send_bye_report(port, *other, elapsed);
        }
    }
    send_rtcp_bye(port, str_constant<"Call Disconnected">());
    port.disconnect_code = "AN";
    port.bye_hangup_report = vq_session_report(port.index);
    hooks::port_hangup(port.index, str_constant<"bye">(), port.bye_hangup_report);
}

int info_dtmf_signal(const str& value)
{
    if (value.is_integer())
        return value.to_int();
    if (value == "*")
        return 10;
    if (value == "#")
        return 11;
    if (value.length() == 1 && value.bytes()[0] >= 'A' && value.bytes()[0] <= 'D')
        return 12 + (value.bytes()[0] - 'A');
    return 16;
}

void port_info(call_port& port, sip_message& request)
{
    for (const sip_body& body : request.bodies) {
        const str type = sip_media_type(body.content_type);
        const str text = body.texts.empty() ? str() : body.texts.front();
        if (type == "application/dtmf-relay" && !body.texts.empty()) {
            for (const str& line : str_split(text, '\n')) {
                const int equals = line.find_char('=');
                if (equals < 0 || line.left(equals) != "Signal")
                    continue;
                const int signal = info_dtmf_signal(line.substr_from(equals + 1).trim(trim_blanks));
                PBX_LOG_DOMAIN(fac_sip, 8, port.log_domain, "Received INFO DTMF %d", format_arg_int(signal));
                if (port.report_dtmf)
                    handle_dtmf(port.index, signal);
                relay_info_dtmf(port, signal);
            }
        } else if (type == "application/vnd.etsi.aoc+xml" && !body.texts.empty()) {
            relay_info_aoc(port, text);
        } else {
            relay_info_text(port, text);
        }
    }
    const str client_code = request.get_header(str_constant<"X-ClientCode">(), str());
    if (!client_code.is_empty())
        hooks::leg_client_matter_code(port.index, client_code);
    const str record = request.get_header(str_constant<"Record">(), str());
    if (!record.is_empty()) {
        hooks::leg_record_request(port.index, record);
        send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str_constant<"Record">(), record);
    } else {
        send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
    }
}

void port_prack(call_port& port, sip_message& request)
{
    const str rack = request.get_header(str_constant<"RAck">(), str()).trim(trim_blanks);
    if (!rack_matches(port, rack)) {
        PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: PRACK with RAck %s matches no reliable response",
                       format_arg_int(port.index), format_arg_str(rack));
        send_port_response(port, 481, str_constant<"Call/Transaction Does Not Exist">(), request.cseq, request.method,
                           str(), str());
        return;
    }
    send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
    stop_message_repetition(port.call_id, rack.word(1, str_constant<" ">()).to_unsigned(), rack.word(2, str_constant<" ">()));
}

void port_update(call_port& port, sip_message& request)
{
    const bool with_sdp = !request.bodies.empty() && !request.bodies.front().sdp.empty();
    if (with_sdp) {
        update_available_codecs(port);
        port.local_sdp.session_version = str_increment_number(port.local_sdp.session_version);
        write_port_sdp(port);
        set_local_sdp_type(port);
        port.offer_state = 5;
        choose_offered_codec(port);
    }
    sip_message ok = sip_message::make_response(200, str_constant<"Ok">(), sip_state(port).last_request_received);
    add_response_contact(port, ok, sip_state(port).last_request_received);
    if (with_sdp) {
        set_local_sdp_type(port);
        ok.bodies.emplace_back(port.local_sdp);
    }
    send_packet(std::move(ok));
    reset_message(sip_state(port).last_request_received);
}

void port_options(call_port& port, sip_message& request)
{
    send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
}

void port_notify(call_port& port, sip_message& request)
{
    send_port_response(port, 200, str_constant<"Ok">(), request.cseq, request.method, str(), str());
}

bool privacy_requested(const sip_message& request)
{
    const str privacy = request.get_header(str_constant<"Privacy">(), str());
    for (const str& item : str_split(privacy, ' ')) {
        if (item.is_empty())
            break;
        const int semi = item.find_char(';');
        if ((semi < 0 ? item : item.left(semi)).trim(trim_blanks) == "id")
            return true;
    }
    return false;
}

bool auto_answer_requested(const sip_message& request)
{
    std::vector<name_addr> alerts;
    for (const str& value : request.get_header_values(str_constant<"Alert-Info">(), str(), false, ','))
        parse_name_addr_list(alerts, value);
    for (const name_addr& a : alerts) {
        if ((a.get_param(str_constant<"info">()).to_lower() == "alert-autoanswer" &&
             is_zero(a.get_param(str_constant<"delay">()))) ||
            is_zero(a.get_param(str_constant<"auto-answer">())) || is_zero(a.get_param(str_constant<"answer-after">())))
            return true;
    }
    std::vector<name_addr> infos;
    for (const str& value : request.get_header_values(str_constant<"Call-Info">(), str(), false, ','))
        parse_name_addr_list(infos, value);
    for (const name_addr& c : infos)
        if (is_zero(c.get_param(str_constant<"auto-answer">())) || is_zero(c.get_param(str_constant<"answer-after">())))
            return true;
    const str mode = request.get_header(str_constant<"Answer-Mode">(), str());
    return mode.field(0, ';').trim(trim_blanks).to_lower() == "auto";
}
