// Putting a transaction on the wire and keeping it there: one transmission
// (send_a_packet), the retransmission timer (resend_packet) and the look at
// every received message that stops, repeats or answers (message_repetition).
// SIP timer thread, srv_run_mutex held.
#include <cstring>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/mutex.h"
#include "core/str_constant.h"
#include "core/text_util.h"
#include "sip/digest_answer.h"
#include "sip/pending_packet.h"
#include "sip/port_link.h"
#include "sip/send_events.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_links.h"
#include "system/threads.h"

namespace {

// RFC 3261 17.1.1.2 and 17.1.2.2: T1 is 500 ms, T2 (the cap for all but
// INVITE requests) 4 s, that is 8 units.
constexpr int64_t retransmit_unit_ms = 500;
constexpr int32_t backoff_cap = 8;

bool is_port_index(int port)
{
    return port >= 0 && port < 1024;
}

// The top Via with its protocol word replaced (our own Via leaves routing
// as "SIP/2.0/XXX").
void set_via_protocol(sip_message& m, const char* protocol)
{
    if (m.via.empty())
        return;
    str& top = m.via.front();
    // A Via that already reads so (a response's, a repeat's) stays as it
    // is: the protocol, one blank and no second one would be rebuilt to
    // the same bytes. A tab is a blank there too: the sent-by after it is
    // kept.
    const int n = int(strlen(protocol));
    const int length = top.length();
    const unsigned char* b = top.bytes();
    if (length >= n && (length == n || (b[n] != ' ' && b[n] != '\t')) && memcmp(b, protocol, size_t(n)) == 0)
        return;
    // The protocol, then everything from the sent-by on (the protocol's
    // words may be parted by blanks and tabs around its slashes), put
    // together in one block.
    const int i = via_sent_by_start(top);
    if (i == n) {
        // The first word and its blanks take the protocol's room (our own
        // Via, "SIP/2.0/XXX " as routing left it): written over in place.
        memcpy(top.writable_data(), protocol, size_t(n));
        return;
    }
    str rebuilt;
    rebuilt.reserve(n + length - i);
    rebuilt.append_bytes(protocol, n);
    if (i < length)
        rebuilt.append_bytes(b + i, length - i);
    top = std::move(rebuilt);
}

// The preset line that sends a follow-up where the record went: transport,
// address, port and connection.
str same_destination_line(const pending_packet& p)
{
    return p.transport.name() + " " + ip_to_string(p.destination.ip, true) + " " + str(p.destination.port, 0) + " " +
           p.connection;
}

void arm_retransmission(const pending_packet_ptr& packet, int32_t units)
{
    packet->retransmit_timer.callback(sip_timer_queue, ms_to_ns(int32_t(units * retransmit_unit_ms)),
                                      callback_argument(resend_packet, packet));
}

// RFC 3261 17.1.1.3: the ACK of a failure response belongs to the INVITE's
// transaction (same branch) and goes where the INVITE went.
void send_failure_ack(const sip_message& response, const pending_packet& p, bool keep_received_cseq)
{
    sip_message ack = sip_message::make_request(sip_names::ack, response.from, response.to, response.call_id,
                                                 sip_names::ack);
    if (p.compact) {
        ack.route = p.kept.route;
        ack.strict_route = p.kept.strict_route;
        ack.request_uri = sip_uri(p.kept.request_uri);
    } else {
        ack.route = p.message().route;
        ack.strict_route = p.message().strict_route;
        ack.request_uri = p.message().request_uri;
    }
    ack.port = int16_t(p.port());
    ack.domain = p.domain();
    ack.connection = p.connection;
    ack.invite_transaction = true;
    if (p.transport.is_set())
        ack.route_steps = same_destination_line(p);
    ack.cseq = keep_received_cseq ? response.cseq : p.cseq();
    send_packet(ack);
}

// The decision rule for stored credentials: the challenge must come from
// where the request was sent (the trunk's host or proxy the credentials
// belong to); a challenge from anybody else is passed on.
bool challenge_from_destination(const sip_message& response, const pending_packet& p)
{
    if (!p.destination.ip.is_empty())
        return response.remote.ip == p.destination.ip;
    return !p.connection.is_empty() && response.connection == p.connection;
}

}  // namespace

void send_a_packet(const pending_packet_ptr& packet)
{
    srv_run_mutex.must_own("send_a_packet", 1);
    pending_packet& p = *packet.get();
    const int port = p.port();
    int media = 0;
    if (is_port_index(port)) {
        if (call_port_in_call(port, p.call_id())) {
            const int domain = call_port_domain(port);
            if (domain > 0)
                p.set_domain(domain);
            media = call_port_media_port(port, true);
        } else if (p.is_request() && p.method() == sip_names::invite) {
            PBX_LOG(fac_sip, 6, "Port %d: Don't send %s on expired port", format_arg_int(port),
                    format_arg_str(p.method()));
            return;
        }
    }
    const bool trusted = is_port_index(port) && (p.is_request() || (p.status() >= 180 && p.status() <= 299));
    switch (p.transport.kind) {
    case 1: {
        // A compact record has only its wire text left to send.
        if (!p.compact) {
            sip_message& m = p.message();
            set_via_protocol(m, "SIP/2.0/UDP ");
            str connection = p.connection;
            if (connection.is_empty() && !m.trunk_name.is_empty()) {
                const int local_port = trunk_sip_port(m.trunk_name);
                if (local_port > 0)
                    connection = str("trunk:") + str(local_port, 0);
            }
            p.wire_text = m.encode_whole(str_constant<"udp">());
            p.connection = connection;
        }
        if (p.connection.is_empty())
            hooks::send_sip_to_address(p.domain(), port, p.destination, str_constant<"udp">(), p.wire_text, p.cseq_method(), media,
                                       trusted, str(), p.trunk_name());
        else
            hooks::send_sip_packet(p.domain(), port, p.connection, p.destination, p.wire_text, p.cseq_method(), media,
                                   trusted);
        keep_refusal_small(packet);
        keep_final_response_small(packet);
        keep_sent_ack_small(packet);
        return;
    }
    case 2:
    case 3: {
        const bool tls = p.transport.kind == 3;
        // Only a record sent over UDP turns compact.
        sip_message& m = p.message();
        set_via_protocol(m, tls ? "SIP/2.0/TLS " : "SIP/2.0/TCP ");
        const str& name = tls ? str_constant<"tls">() : str_constant<"tcp">();
        if (p.connection.is_empty()) {
            if (p.destination.port > 0)
                hooks::send_sip_to_address(m.domain, m.port, p.destination, name, m.encode_whole(name), m.cseq_method,
                                           media, trusted, p.target_host, m.trunk_name);
            return;
        }
        hooks::send_sip_on_connection(m.domain, m.port, p.connection, m.encode_whole(name), m.cseq_method, media,
                                      trusted, str(), str(), str(), ip_address(), str());
        return;
    }
    default:
        PBX_LOG(fac_sip, 3, "send_a_packet: Transport %s not supported",
                format_arg_str(log_outside_text(p.transport.name())));
        return;
    }
}

void resend_packet(const pending_packet_ptr& packet)
{
    srv_run_mutex.must_own("resend_packet", 1);
    pending_packet& p = *packet.get();
    if (p.retransmit && !p.destination.ip.is_empty() && p.transport.is_udp() && p.method() != sip_names::discover) {
        // RFC 3261 17.1.1.2 (timer A doubles without cap for INVITE) and
        // 17.1.2.2 / 17.2.1 (capped at T2 for the rest).
        if ((p.is_request() && p.method() == sip_names::invite) || p.backoff < backoff_cap)
            p.backoff *= 2;
        send_a_packet(packet);
        arm_retransmission(packet, p.backoff);
        return;
    }
    while (!p.candidates.empty()) {
        const str line = p.candidates.front();
        const str kind = line.word(0, str(" "));
        if (!kind.equals_nocase("udp") && !kind.equals_nocase("tcp") && !kind.equals_nocase("tls")) {
            route_pending_packet(packet);
            return;
        }
        p.transport = sip_transport::from_text(kind);
        p.destination = ip_address(parse_ip(line.word(1, str(" "))), line.word(2, str(" ")).to_int());
        p.candidates.erase(p.candidates.begin());
        if (p.candidates.empty())
            p.candidates.shrink_to_fit();
        if (p.method() == sip_names::discover) {
            add_to_trusted(p.trunk_name(), p.transport, p.destination);
            continue;
        }
        send_a_packet(packet);
        if (p.retransmit && p.transport.is_udp()) {
            p.backoff = 1;
            arm_retransmission(packet, 1);
        }
        return;
    }
}

bool retry_with_credentials(const sip_message& response, const pending_packet_ptr& packet)
{
    if (response.status < 400 || response.status > 499)
        return false;
    pending_packet& p = *packet.get();
    if (p.compact)
        return false;
    const std::vector<str> www = response.get_header_values(str("WWW-Authenticate"), str(), false, ',');
    const std::vector<str> proxy = response.get_header_values(str("Proxy-Authenticate"), str(), false, ',');
    if ((www.empty() && proxy.empty()) || p.message().auth_attempts > 0 || p.message().credentials.empty())
        return false;
    if (!challenge_from_destination(response, p))
        return false;
    const str user = p.message().credentials.front().first;
    const str password = p.message().credentials.front().second;
    PBX_LOG(fac_sip, 8, "Answer challenge with username %s", format_arg_str(user));
    sip_message copy = p.message();
    copy.via.clear();
    copy.remove_header(str("Authorization"), str());
    copy.remove_header(str("Proxy-Authorization"), str());
    p.message().auth_attempts++;
    copy.auth_attempts = p.message().auth_attempts;
    if (!answer_challenge(response, copy, www, proxy, user, password, copy.port))
        return false;
    if (p.transport.is_set())
        copy.route_steps = same_destination_line(p);
    if (copy.cseq_method != sip_names::cancel)
        copy.cseq++;
    if (copy.method == sip_names::invite)
        send_failure_ack(response, p, false);
    send_packet(copy);
    return true;
}

namespace {

// The kind of a connection text ("tcp" of "tcp:17"); empty for any other
// way out.
str stream_kind(const str& connection)
{
    const int colon = connection.find_char(':');
    if (colon < 0)
        return str();
    const str kind = connection.left(colon);
    return kind == "tcp" || kind == "tls" ? kind : str();
}

// Over TCP or TLS an answer goes out once, on the connection its request
// came on. A repeat of the request on another connection of the same kind
// comes from a client whose first connection closed before the answer
// reached it.
bool repeated_on_new_connection(const pending_packet& record, const sip_message& request)
{
    if (record.compact || record.transport.is_set())
        return false;
    const str& sent_on = record.message().connection;
    const str kind = stream_kind(sent_on);
    return !kind.is_empty() && sent_on != request.connection && stream_kind(request.connection) == kind;
}

// The stored answer goes out again on the new connection (RFC 3261 17.2.2
// and 18.2.2); as a new answer to the same request it takes the place of
// the stored one, so that a further repeat finds the new connection.
void answer_again_on_connection(const pending_packet& record, const str& connection)
{
    sip_message again = record.message();
    again.connection = connection;
    send_packet(std::move(again));
}

}  // namespace

bool message_repetition(sip_message& message, const str&)
{
    srv_run_mutex.must_own("message_repetition", 1);
    std::vector<pending_packet_ptr> candidates;
    const str from_tag = message.from.get_tag();
    auto range = pending_packets.equal_range(message.call_id);
    // A response whose own non-INVITE request is still pending answers
    // that request, even when a later request of the dialog went out before
    // it came (two NOTIFYs sent back to back): RFC 3261 17.1.3 matches a
    // response to its own transaction. An older INVITE's answer keeps the
    // handling below.
    bool own_request_pending = false;
    if (!message.is_request && message.cseq_method != sip_names::invite)
        for (auto it = range.first; it != range.second; ++it) {
            const pending_packet& sent = *it->second.get();
            if (sent.is_request() && sent.from_tag() == from_tag && sent.cseq() == message.cseq &&
                sent.cseq_method() == message.cseq_method)
                own_request_pending = true;
        }
    for (auto it = range.first; it != range.second; ++it) {
        const pending_packet_ptr& record = it->second;
        const pending_packet& sent = *record.get();
        if (sent.from_tag() != from_tag)
            continue;
        message.domain = sent.domain();
        if (!message.is_request && !own_request_pending && message.cseq < sent.cseq() &&
            message.cseq_method == sent.cseq_method()) {
            // A response to an older request. RFC 3261 13.2.2.4: a repeated
            // 2xx of an earlier INVITE is ACKed again; a failure gets the
            // ACK of its own transaction.
            if (message.cseq_method == sip_names::invite && message.status >= 300) {
                send_failure_ack(message, *record.get(), true);
            } else if (message.cseq_method == sip_names::invite && message.status >= 200) {
                for (auto a = range.first; a != range.second; ++a) {
                    const pending_packet& ack = *a->second.get();
                    if (ack.is_request() && ack.method() == sip_names::ack && ack.cseq() == message.cseq &&
                        ack.from_tag() == from_tag) {
                        const pending_packet_ptr held = a->second;
                        send_a_packet(held);
                        break;
                    }
                }
            }
            return true;
        }
        if (message.cseq == sent.cseq())
            candidates.push_back(record);
    }
    if (!message.is_request) {
        // A repeated final response to INVITE finds the ACK already sent
        // for it, whatever the order of the records.
        if (message.cseq_method == sip_names::invite && message.status >= 200)
            for (const pending_packet_ptr& c : candidates)
                if (c->is_request() && c->method() == sip_names::ack) {
                    send_a_packet(c);
                    return true;
                }
        for (const pending_packet_ptr& c : candidates) {
            if (c->cseq_method() != message.cseq_method || c->method() == sip_names::ack)
                continue;
            if (message.status >= 200)
                c->answered = true;
            c->retransmit_timer.clear();
            if (message.status >= 200 && message.status <= 299) {
                keep_answered_invite_small(c);
                return false;
            }
            if (retry_with_credentials(message, c))
                return true;
            return message.status >= 100 && message.status <= 179;
        }
        return false;
    }
    if (message.method == sip_names::ack) {
        for (const pending_packet_ptr& c : candidates)
            if (!c->is_request() && c->cseq_method() == sip_names::invite) {
                c->answered = true;
                c->retransmit_timer.clear();
                // What the call needs of its answer now lives in the call
                // port; the record only repeats its wire text to a repeated
                // INVITE until its time-out.
                keep_acknowledged_response_small(c);
            }
        return false;
    }
    for (const pending_packet_ptr& c : candidates) {
        if (c->is_request() || c->cseq_method() != message.cseq_method || c->retransmit_timer.is_armed())
            continue;
        if (c->transport.is_udp())
            send_a_packet(c);
        else if (repeated_on_new_connection(*c.get(), message))
            answer_again_on_connection(*c.get(), message.connection);
        return true;
    }
    return false;
}

void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method)
{
    srv_run_mutex.must_own("stop_message_repetition", 1);
    auto range = pending_packets.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        const pending_packet& m = *it->second.get();
        if (!m.is_request() && m.status() <= 199 && m.cseq() == cseq && m.cseq_method() == method) {
            it->second->retransmit_timer.clear();
            return;
        }
    }
}
