// What a call port sends: every request of its dialog leaves through
// send_port_request, which counts, dresses, routes and remembers it; the
// small senders build one request each; the answers to the last non-INVITE
// request; the hang-up and the end of a port whose final response got no
// ACK. SIP timer thread, srv_run_mutex held.
#include <climits>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/port_media.h"
#include "media/port_rtcp.h"
#include "media/rtp_send.h"
#include "core/hooks.h"
#include "sip/cseq_table.h"
#include "sip/message.h"
#include "sip/pending_packet.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_link.h"
#include "sip/port_sip_state.h"
#include "sip/user_agent_text.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/startup_state.h"

namespace {

const str blanks_and_line_ends(" \t\r\n");
const str forced_cleanup("forced_cleanup");

// A stored request is absent when it has no method, a stored response
// when it has no status.
bool is_absent(const sip_message_core& m)
{
    return m.is_request ? m.method.is_empty() : m.status == 0;
}

sip_message port_request(const call_port& port, const str& method)
{
    return sip_message::make_request(method, port.local_party, port.remote_party, port.call_id, method);
}

// The same made on the heap, where its transaction record will keep it.
std::unique_ptr<sip_message> new_port_request(const call_port& port, const str& method)
{
    return std::unique_ptr<sip_message>(new sip_message(port_request(port, method)));
}

// Step 3: "Name: value" lines from the control half. A line whose name is
// not a token, or that still holds a line end inside, would corrupt the
// header block (or smuggle a header in), so it is skipped like a line
// without a name.
void add_extra_headers(sip_message& request, const str& extra)
{
    str rest = extra;
    while (!rest.is_empty()) {
        const int end = rest.find_char('\n');
        const str line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? str() : rest.substr_from(end + 1);
        const int colon = line.find_char(':');
        if (colon < 1)
            continue;
        const str name = line.left(colon).trim(blanks_and_line_ends);
        const str value = line.substr_from(colon + 1).trim(blanks_and_line_ends);
        if (name.is_empty() || !is_token(name) || value.contains_char('\r'))
            continue;
        request.add_header(name, value);
    }
}

// Step 6: the Contact names the first credential's user, unless there is
// none or it is a full address; then the From's (or To's) user.
str contact_user(const call_port& port, const name_addr& party)
{
    if (!port.credentials.empty()) {
        const str& user = port.credentials.front().first;
        const int at = user.find_char('@');
        if (!user.is_empty() && !(at >= 0 && at + 1 < user.length()))
            return user;
    }
    return party.get_uri().get_user_or_number();
}

}  // namespace

void send_port_request(call_port& port, sip_message&& request)
{
    send_port_request(port, std::unique_ptr<sip_message>(new sip_message(std::move(request))));
}

void send_port_request(call_port& port, std::unique_ptr<sip_message> held)
{
    sip_message& request = *held;
    const int before = port.failed_requests;
    if (port.failed_requests < INT_MAX)
        port.failed_requests++;
    if (before > 20) {
        PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: Too many failed requests (%d)",
                       format_arg_int(port.index), format_arg_int(port.failed_requests));
        return;
    }

    if (!port.asserted_identity.is_empty())
        request.add_header(str_constant<"P-Asserted-Identity">(), port.asserted_identity);
    if (!port.preferred_identity.is_empty())
        request.add_header(str_constant<"P-Preferred-Identity">(), port.preferred_identity);
    if (!port.remote_party_id.is_empty())
        request.add_header(str_constant<"Remote-Party-ID">(), port.remote_party_id);
    if (!port.privacy.is_empty())
        request.add_header(str_constant<"Privacy">(), port.privacy);
    if (!port.charging_vector.is_empty())
        request.add_header(str_constant<"P-Charging-Vector">(), port.charging_vector);
    if (request.method == sip_names::invite && !port.referred_by.is_empty()) {
        const bool compact = srv_read_registry(setting::short_header).to_lower() == "true";
        request.add_header(str(compact ? "b" : "Referred-By"), port.referred_by);
    }
    if (!port.extra_headers.is_empty())
        add_extra_headers(request, port.extra_headers);

    // Step 4: the route set of the request's dialog. The ACK of a failure
    // belongs to its INVITE's transaction (RFC 3261 17.1.1.3): on a call
    // not yet answered that INVITE was the initial one, so the ACK takes
    // its Request-URI and route and goes where it went, not to the target
    // of an early dialog (a 183's Contact) that the failure's tag names.
    const str tag = request.to.get_tag();
    bool initial = tag.is_empty();
    const bool initial_failure_ack =
        request.method == sip_names::ack && request.invite_transaction && port.answer_time.is_zero();
    auto entry = initial_failure_ack ? port.route_sets.end() : port.route_sets.find(tag);
    if (entry == port.route_sets.end() && request.method == sip_names::ack) {
        entry = port.route_sets.find(str());
        initial = true;
    }
    if (entry == port.route_sets.end() || entry->second.routes.empty())
        return;

    // Step 5: RFC 3261 12.2.1.1, loose routing when the first hop says
    // "lr", strict routing otherwise.
    // The hop that becomes the Request-URI is not copied into the Route
    // only to be taken out again.
    const std::vector<name_addr>& routes = entry->second.routes;
    if (routes.front().get_uri().has_param(str_constant<"lr">())) {
        request.request_uri = routes.back().get_uri();
        request.route.assign(routes.begin(), routes.end() - 1);
    } else {
        request.request_uri = routes.front().get_uri();
        request.route.assign(routes.begin() + 1, routes.end());
        request.strict_route = true;
    }

    set_message_contact(port, request, contact_user(port, request.from));

    if (initial || port.use_outbound_proxy)
        request.outbound_proxy = port.outbound_proxy;
    request.connection = port.contact_text;
    request.credentials = port.credentials;

    if (!port.authorization_header.is_empty()) {
        const str answer = port_authorization(port, request.method, request.request_uri.to_text());
        if (!answer.is_empty())
            request.add_header(port.authorization_header, answer);
    }

    request.port = port.index;
    request.domain = port.log_domain;
    request.trunk_name = port.trunk;

    if (request.method != sip_names::ack) {
        // The copy carries the CSeq number the request is about to get, so
        // that its responses can be matched against it.
        const int32_t number = peek_cseq(request.method, request.call_id, request.from.get_tag());
        kept_message* kept = &sip_state(port).last_request_sent;
        if (request.method == sip_names::invite) {
            if (!is_absent(sip_state(port).last_invite_sent))
                PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: Last INVITE request not finished",
                               format_arg_int(port.index));
            kept = &sip_state(port).last_invite_sent;
        } else {
            if (!is_absent(sip_state(port).last_request_sent))
                PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: Sending %s before the last request %s is finished",
                               format_arg_int(port.index), format_arg_str(request.method),
                               format_arg_str(sip_state(port).last_request_sent->method));
        }
        // Kept in place, with the CSeq number the request is about to get,
        // so that its responses can be matched against it.
        keep_request(*kept, request);
        if (number > 0 && !(request.method == sip_names::notify && request.cseq != 0))
            kept->made().cseq = uint32_t(number);
    }
    send_packet(std::move(held));
}

void send_port_bye(call_port& port, const str& remote_tag)
{
    std::unique_ptr<sip_message> bye = new_port_request(port, sip_names::bye);
    if (!port.reason_header.is_empty())
        bye->add_header(str_constant<"Reason">(), port.reason_header);
    port.bye_time = monotonic_now();
    send_port_request(port, std::move(bye));
    port.remote_party.set_tag(remote_tag);
}

namespace {

void send_port_info_body(call_port& port, const str& content_type, const str& text)
{
    sip_message info = port_request(port, sip_names::info);
    // The media audit asks with a bodyless INFO.
    if (!content_type.is_empty() || !text.is_empty())
        info.bodies.push_back(sip_body(text, content_type));
    send_port_request(port, std::move(info));
}

// The signal of a DTMF event (RFC 4733 numbering): a digit, '*', '#',
// 'A'..'D', 'F' for anything else. A key given as one of those characters
// stands for its event.
char dtmf_signal(const str& key)
{
    static const char signals[] = "0123456789*#ABCD";
    int event = -1;
    if (!key.is_empty() && key.is_digits()) {
        event = key.length() <= 3 ? key.to_int() : -1;
    } else if (key.length() == 1) {
        const char c = char(key.at(0));
        for (int i = 10; i < 16; i++)
            if (signals[i] == c || (c >= 'a' && c <= 'd' && signals[i] == c - 'a' + 'A'))
                event = i;
    }
    return event >= 0 && event < 16 ? signals[event] : 'F';
}

}  // namespace

void send_info_dtmf(call_port& port, const str& key)
{
    const str body = str_constant<"Signal= ">() + str(dtmf_signal(key), 1) + "\r\nDuration= 160";
    send_port_info_body(port, str_constant<"application/dtmf-relay">(), body);
}

void send_info_aoc(call_port& port, const str& xml)
{
    send_port_info_body(port, str_constant<"application/vnd.etsi.aoc+xml">(), xml);
}

void send_port_info(call_port& port, const str& content_type, const str& text)
{
    send_port_info_body(port, content_type, text);
}

void send_info_text(call_port& port, const str& text)
{
    send_port_info_body(port, str_constant<"text/plain">(), text);
}

void send_notify_event(call_port& port, const str& event)
{
    sip_message notify = port_request(port, sip_names::notify);
    notify.add_header(str_constant<"Event">(), event);
    send_port_request(port, std::move(notify));
}

void send_notify_body(call_port& port, uint32_t cseq, const str& event, const str& content_type, const str& body,
                      const str& subscription_state)
{
    sip_message notify = port_request(port, sip_names::notify);
    notify.cseq = cseq;
    notify.bodies.push_back(sip_body(body, content_type));
    notify.add_header(str_constant<"Subscription-State">(),
                      subscription_state.is_empty() ? str_constant<"terminated;reason=noresource">() : subscription_state);
    notify.add_header(str_constant<"Event">(), event);
    send_port_request(port, std::move(notify));
}

void send_prack(call_port& port, const str& remote_tag, const str& rack)
{
    const str key = remote_tag + " " + rack;
    if (port.prack_keys.count(key))
        return;
    port.prack_keys.insert(key);
    port.remote_party.set_tag(remote_tag);
    sip_message prack = port_request(port, sip_names::prack);
    prack.to.set_tag(remote_tag);
    prack.add_header(str_constant<"RAck">(), rack);
    send_port_request(port, std::move(prack));
}

namespace {

void send_cancel_now(call_port& port)
{
    // RFC 3261 9.1: once the CANCEL leaves, the INVITE is not repeated.
    stop_call_retransmissions(port.call_id);
    sip_message cancel = port_request(port, sip_names::cancel);
    if (port.completed_elsewhere)
        cancel.add_header(str_constant<"Reason">(), str("SIP;cause=200;text=\"Call completed elsewhere\""));
    cancel.to.set_tag(str());
    cancel.invite_transaction = true;
    send_port_request(port, std::move(cancel));
}

// A CANCEL waits for the INVITE's provisional answer no longer than an
// INVITE waits for any answer (RFC 3261 timer B, 64 x T1); by then the
// INVITE is over.
constexpr int64_t invite_unanswered_ns = int64_t(32) * 1000000000;

void give_up_waiting_cancel(int index)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free() || !port->cancel_waiting || !port->invite_pending)
        return;
    PBX_LOG_DOMAIN(fac_sip, 5, port->log_domain, "Port %d: No provisional response came, the INVITE is given up",
                   format_arg_int(index));
    stop_call_retransmissions(port->call_id);
    end_call_port_locally(index, str_constant<"timeout">());
}

}  // namespace

bool send_port_cancel(call_port& port)
{
    if (!port.trunk.is_empty() && port.setup_delay < 0)
        increase_service_access_fail_count(port.trunk);
    if (!port.invite_pending)
        return true;
    // RFC 3261 9.1: a CANCEL may not leave before the INVITE's first
    // provisional answer. Sent earlier, it can reach the phone before the
    // INVITE does, and the phone then rings for a call nobody is on. The
    // INVITE goes on being repeated until that answer comes.
    if (!port.provisional_seen) {
        port.cancel_waiting = true;
        PBX_LOG_DOMAIN(fac_sip, 7, port.log_domain, "Port %d: CANCEL waits for a provisional response",
                       format_arg_int(port.index));
        port.ring_timer.callback(sip_timer_queue, invite_unanswered_ns,
                                 callback_argument(give_up_waiting_cancel, port.index));
        return false;
    }
    send_cancel_now(port);
    return false;
}

void take_provisional(call_port& port)
{
    port.provisional_seen = true;
    if (!port.cancel_waiting || !port.invite_pending)
        return;
    port.cancel_waiting = false;
    port.ring_timer.clear();
    send_cancel_now(port);
}

void send_port_ack(call_port& port, const str& remote_tag)
{
    port.remote_party.set_tag(remote_tag);
    send_port_request(port, new_port_request(port, sip_names::ack));
}

void send_failure_ack(call_port& port, const str& remote_tag)
{
    sip_message ack = port_request(port, sip_names::ack);
    if (ack.to.get_tag().is_empty())
        ack.to.set_tag(remote_tag);
    ack.invite_transaction = true;
    send_port_request(port, std::move(ack));
}

void send_port_response(call_port& port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
                        const str& header_name, const str& header_value)
{
    const sip_message_core& request = sip_state(port).last_request_received;
    if (is_absent(request) || request.cseq != cseq || request.cseq_method != cseq_method)
        return;
    sip_message response = sip_message::make_response(code, reason, request);
    add_response_contact(port, response, request);
    const str agent = get_user_agent();
    if (!agent.is_empty())
        response.add_header(str_constant<"User-Agent">(), agent);
    if (!port.asserted_identity.is_empty())
        response.add_header(str_constant<"P-Asserted-Identity">(), port.asserted_identity);
    if (!header_name.is_empty())
        response.add_header(header_name, header_value);
    send_packet(std::move(response));
    if (code >= 200)
        sip_state(port).last_request_received.reset();
}

void add_response_contact(call_port& port, sip_message& response, const sip_message_core& request)
{
    set_message_contact(port, response, contact_user(port, request.to));
}

bool is_repeated_final(call_port& port, int code)
{
    const uint32_t cseq = sip_state(port).last_invite_received->cseq;
    if (code >= 200 && code == port.last_response_code && cseq == port.last_response_cseq)
        return true;
    port.last_response_code = code;
    port.last_response_cseq = cseq;
    return false;
}

void send_hangup(call_port& port, const str& reason)
{
    if (port.hangup_started) {
        if (port.hangup_reason != forced_cleanup) {
            port.rtp_timer.callback(sip_timer_queue, int64_t(30) * 1000000000,
                                            callback_argument(rtp_hangup, port.index));
            port.hangup_reason = forced_cleanup;
            PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: 30 seconds callback set for force cleanup",
                           format_arg_int(port.index));
        } else {
            PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Port was already in state %s",
                           format_arg_int(port.index), format_arg_str(port.hangup_reason));
        }
        return;
    }
    port.hangup_started = true;
    PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Send hangup with reason %s", format_arg_int(port.index),
                   format_arg_str(reason));
    port.hangup_reason = reason;
    port.disconnect_code = str_constant<"OR">();

    if (!port.answer_time.is_zero()) {
        send_port_bye(port, port.remote_party.get_tag());
    } else if (port.incoming) {
        // RFC 3261 13.3.1: an INVITE that is given up must still get a
        // final response; a leg hung up while it rings has none in its
        // state code.
        if (port.state_code < 200) {
            port.state_code = 480;
            port.state_reason = str_constant<"Temporarily Unavailable">();
        }
        send_invite_response(port, port.state_code, port.state_reason);
    } else if (port.invite_pending) {
        send_port_cancel(port);
    } else {
        PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not cancel the call",
                       format_arg_int(port.index));
    }

    send_rtcp_bye(port, str_constant<"Disconnect Call">());
    port.sending = false;
    // The port stays until its BYE is answered; the clock need not tick
    // for it meanwhile.
    stop_idle_media_clock();
    port.local_sdp.set_audio_direction(str_constant<"sendrecv">());
    port.report_media_timeout = false;
    set_rtp_timeout(port, 8);
}

void hangup_on_timeout(int index)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return;
    port->hangup_reason = str_constant<"timeout">();
    port->disconnect_code = str_constant<"OR">();
    const str report = vq_session_report(index);
    hooks::port_hangup(index, port->hangup_reason, report);
    erase_call_port(index);
}
