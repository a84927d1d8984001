// The INVITE of a call port, the responses it sends to an INVITE, and what
// the port learns of the peer's capabilities from every message.
#include "sip/port_invite.h"

#include <memory>
#include <utility>

#include "core/callback.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "sip/message.h"
#include "sip/pattern.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_sip_state.h"
#include "sip/srv_trunk.h"
#include "sip/user_agent_text.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

never_destroyed<std::map<str, std::vector<ringtone_entry>>> ringtones;

// Ports name their trunk by key or, for trunks found by a request, by name.
const srv_trunk* port_trunk(const call_port& port)
{
    if (port.trunk.is_empty())
        return nullptr;
    auto it = srvtrunks.find(port.trunk);
    if (it != srvtrunks.end())
        return &it->second;
    for (const auto& [key, trunk] : srvtrunks)
        if (trunk.name == port.trunk)
            return &trunk;
    return nullptr;
}

// The common capability headers of the port's INVITEs, re-offers and
// responses to an INVITE.
void add_accept_and_agent(sip_message& message)
{
    static const str accept("Accept"), sdp_type("application/sdp"), user_agent("User-Agent");
    message.add_header(accept, sdp_type);
    const str agent = get_user_agent();
    if (!agent.is_empty())
        message.add_header(user_agent, agent);
}

// RFC 3262 section 7.1: a random start below 2^31 for each INVITE, one up
// for each reliable provisional response after it.
uint32_t take_rseq(call_port& port)
{
    const uint32_t cseq = sip_state(port).last_invite_received->cseq;
    if (port.next_rseq == 0 || port.rseq_invite_cseq != cseq) {
        port.next_rseq = 1 + random_below(0x7fffffffu);
        port.rseq_invite_cseq = cseq;
    }
    port.last_rseq = port.next_rseq;
    port.next_rseq = port.next_rseq >= 0x7fffffffu ? 1 : port.next_rseq + 1;
    return port.last_rseq;
}

str template_value(const str& name, const sip_message& message, const str& web_addresses)
{
    if (name == "from-uri")
        return message.from.get_uri().to_text();
    if (name == "to-uri")
        return message.to.get_uri().to_text();
    if (name == "domain")
        return message.to.get_uri().get_host();
    if (name == "http-adr")
        return web_addresses.field(0, ' ');
    if (name == "https-adr")
        return web_addresses.field(1, ' ');
    return str();
}

// Every "{name}" is replaced by its value; an unknown name by nothing. An
// unclosed brace is kept as text.
str expand_template(const str& text, const sip_message& message, const str& web_addresses)
{
    str out;
    int i = 0;
    const int n = text.length();
    while (i < n) {
        const unsigned char c = text.at(i);
        if (c != '{') {
            out.append_char(char(c));
            i++;
            continue;
        }
        int close = i + 1;
        while (close < n && text.at(close) != '}')
            close++;
        if (close >= n) {
            out.append(text.substr_from(i));
            break;
        }
        const str name = text.substr(i + 1, close - i - 1).trim(str(" \t")).to_lower();
        out.append(template_value(name, message, web_addresses));
        i = close + 1;
    }
    return out;
}

const char* ringtone_header_name(const str& kind)
{
    const str k = kind.to_lower();
    if (k == "call-info")
        return "Call-Info";
    if (k == "answer-mode")
        return "Answer-Mode";
    return "Alert-Info";
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether an item of the header's value (split at commas, each cut at its
// first ';' and trimmed) is word in any case; word is lower case ASCII.
bool value_has_item(const str& value, const char* word)
{
    // Read over the bytes, item by item as str::field(i, ',') cuts them
    // (runs of commas are one separator, an item ends at a comma, CR or LF,
    // the first empty item ends the value): a list of values cut for it
    // would cost more than the look itself.
    const int n = int(__builtin_strlen(word));
    const unsigned char* p = value.bytes();
    const int length = value.length();
    int at = 0;
    while (at < length && p[at] == ',')
        at++;
    while (at < length) {
        int end = at;
        while (end < length && p[end] != ',' && p[end] != '\r' && p[end] != '\n')
            end++;
        if (end == at)
            break;
        int lo = at, hi = end;
        for (int i = lo; i < hi; i++)
            if (p[i] == ';') {
                hi = i;
                break;
            }
        while (lo < hi && (p[lo] == ' ' || p[lo] == '\t'))
            lo++;
        while (hi > lo && (p[hi - 1] == ' ' || p[hi - 1] == '\t'))
            hi--;
        if (hi - lo == n) {
            int i = 0;
            while (i < n && ascii_lower(p[lo + i]) == (unsigned char)word[i])
                i++;
            if (i == n)
                return true;
        }
        // The next item: past what is left of this one and its commas.
        while (end < length && p[end] != ',')
            end++;
        while (end < length && p[end] == ',')
            end++;
        at = end;
    }
    return false;
}

}  // namespace

std::map<str, std::vector<ringtone_entry>>& ringtone_table()
{
    return ringtones.value;
}

bool port_allows_prack(const call_port& port)
{
    const srv_trunk* trunk = port_trunk(port);
    return trunk == nullptr || trunk->prack;
}

void supported_list(call_port& port, sip_message& message)
{
    srv_run_mutex.must_own("supported_list", 0);
    static const str supported("Supported"), allow("Allow"), with_prack("100rel, replaces, norefersub"),
        methods_with_prack("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"),
        without_prack("replaces, norefersub"), methods_without_prack("INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE");
    if (port_allows_prack(port)) {
        message.add_header(supported, with_prack);
        message.add_header(allow, methods_with_prack);
    } else {
        message.add_header(supported, without_prack);
        message.add_header(allow, methods_without_prack);
    }
}

bool add_ringtone_header(sip_message& message, const str& ringtone, const str& user_agent,
                         const str& web_addresses)
{
    auto tone = ringtones.value.find(ringtone);
    if (tone != ringtones.value.end()) {
        for (const ringtone_entry& entry : tone->second) {
            if (!entry.user_agent.is_empty() && pattern_find(user_agent, entry.user_agent, true).is_empty())
                continue;
            if (!entry.value.is_empty())
                message.add_header(str(ringtone_header_name(entry.kind)),
                                   expand_template(entry.value, message, web_addresses));
            return true;
        }
    }
    PBX_LOG(fac_sip, 3, "Could not find ringtone in ringtones.xml %s", format_arg_str(ringtone));
    return false;
}

sip_message build_invite(call_port& port)
{
    srv_run_mutex.must_own("send_invite", 0);
    sip_message invite = sip_message::make_request(sip_names::invite, port.local_party, port.remote_party,
                                                   port.call_id, sip_names::invite);
    invite.request_uri = port.remote_party.get_uri();
    invite.port = port.index;
    invite.domain = port.log_domain;

    static const str offer("offer"), allow_events("Allow-Events"), refer("refer");
    port.offer_state = 3;
    port.local_sdp.type = offer;
    invite.bodies.push_back(sip_body(port.local_sdp));

    invite.add_header(allow_events, refer);
    supported_list(port, invite);
    add_accept_and_agent(invite);
    if (!port.ringtone.is_empty())
        add_ringtone_header(invite, port.ringtone, port.webrtc ? str_constant<"Tarvu-WebRTC">() : port.peer_user_agent,
                            port.web_addresses);
    if (!port.diversion.is_empty())
        invite.add_header(str_constant<"Diversion">(), port.diversion);
    if (!port.spam_score.is_empty() && port.trunk.is_empty())
        invite.add_header(str_constant<"X-SPAM-Score">(), port.spam_score);
    const srv_trunk* trunk = port_trunk(port);
    if (!port.invite_done && trunk != nullptr) {
        if (!port.history_info.empty() && int64_t(port.history_info.size()) >= int64_t(trunk->use_history))
            invite.set_history_info(port.history_info);
        if (trunk->ignore_18x_sdp)
            invite.add_header(str_constant<"P-Early-Media">(), str_constant<"supported">());
    }
    if (!port.in_reply_to.is_empty())
        invite.add_header(str_constant<"In-Reply-To">(), port.in_reply_to);

    invite.secure_only = port.force_srtp;
    port.invite_pending = true;
    // A new INVITE starts its provisional responses afresh.
    port.prack_keys.clear();
    port.provisional_seen = false;
    port.cancel_waiting = false;

    const int ring_seconds = srv_registry_cell(setting::max_ring_duration).to_int();
    if (!port.invite_done && ring_seconds > 0)
        port.ring_timer.callback(sip_timer_queue, seconds_to_ns(ring_seconds),
                                 callback_argument(ring_timeout, port.index));
    invite.transaction_timeout = int32_t(port.invite_time_limit) > 0 ? int32_t(port.invite_time_limit) : 32;
    port.invite_time_limit = 0;

    if (port.siprec && !port.siprec->is_empty())
        invite.bodies.push_back(
            sip_body(siprec_metadata(*port.siprec), str_constant<"application/rs-metadata+xml">()));
    if (!port.geolocation.is_empty()) {
        invite.add_header(str_constant<"Geolocation">(), port.geolocation);
        invite.add_header(str_constant<"Geolocation-Routing">(), str_constant<"no">());
    }
    port.invite_done = true;
    return invite;
}

void send_invite(call_port& port)
{
    send_port_request(port, std::unique_ptr<sip_message>(new sip_message(build_invite(port))));
}

sip_message build_invite_response(call_port& port, int code, const str& reason, const sdp_record* sdp)
{
    srv_run_mutex.must_own("send_invite_response", 0);
    sip_message response = sip_message::make_response(code, reason, sip_state(port).last_invite_received);
    // Every response but 100 names the dialog by the port's own tag.
    if (code > 100 && response.to.get_tag().is_empty() && !port.local_party.get_tag().is_empty())
        response.to.set_tag(port.local_party.get_tag());
    // The Contact of a 3xx tells the caller where to send its INVITE next.
    // A port sends a 3xx only to pass on a callee's redirect that was not
    // followed, and has no such place to give: its own Contact there made
    // the caller's phone call this server again under its own name.
    if (code < 300 || code > 399)
        add_response_contact(port, response, sip_state(port).last_invite_received);
    if (sdp != nullptr)
        response.bodies.push_back(sip_body(*sdp));
    supported_list(port, response);
    static const str allow_events("Allow-Events"), refer("refer");
    response.add_header(allow_events, refer);
    add_accept_and_agent(response);
    if (!port.asserted_identity.is_empty())
        response.add_header(str_constant<"P-Asserted-Identity">(), port.asserted_identity);
    if (port_allows_prack(port) && port.prack_supported && code > 100 && code < 200) {
        response.add_header(str_constant<"Require">(), str_constant<"100rel">());
        response.add_header(str_constant<"RSeq">(), str(int64_t(take_rseq(port)), 1));
    }
    response.transaction_timeout = int32_t(port.invite_time_limit);
    response.port = port.index;
    response.domain = port.log_domain;
    return response;
}

void send_invite_response(call_port& port, int code, const str& reason)
{
    if (is_repeated_final(port, code))
        return;
    send_packet(build_invite_response(port, code, reason, nullptr));
}

void send_invite_response_with_sdp(call_port& port, int code, const str& reason, const sdp_record& sdp)
{
    if (is_repeated_final(port, code))
        return;
    send_packet(std::unique_ptr<sip_message>(new sip_message(build_invite_response(port, code, reason, &sdp))));
}

void connect_port(call_port& port)
{
    send_provisional(port);
    if (port.offer_codecs.empty()) {
        port.state_code = 415;
        port.state_reason = str_constant<"Unsupported Media Type">();
        PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Available codec list is empty when trying to connect",
                       format_arg_int(port.index));
        send_hangup(port.index, str_constant<"bye">());
        return;
    }
    port.answer_time = monotonic_now();
}

void check_remote_capabilities(call_port& port, const sip_message& message)
{
    static const str supported("Supported"), supported_short("k"), allow_events("Allow-Events"),
        allow_events_short("u"), allow("Allow"), user_agent("User-Agent");
    // Every message that reaches a port is looked at: the four headers are
    // found in one walk over the headers, told apart by their lengths.
    bool prack = false, dtmf = false, update = false;
    const str* agent = nullptr;
    const bool update_known = port.update_supported;
    for (const auto& [header, value] : message.headers) {
        switch (header.length()) {
        case 1:
            if (!prack && header.equals_nocase(supported_short))
                prack = value_has_item(value, "100rel");
            else if (!dtmf && header.equals_nocase(allow_events_short))
                dtmf = value_has_item(value, "telephone-event");
            break;
        case 5:
            if (!update_known && !update && header.equals_nocase(allow))
                update = value_has_item(value, "update");
            break;
        case 9:
            if (!prack && header.equals_nocase(supported))
                prack = value_has_item(value, "100rel");
            break;
        case 10:
            if (agent == nullptr && header.equals_nocase(user_agent))
                agent = &value;
            break;
        case 12:
            if (!dtmf && header.equals_nocase(allow_events))
                dtmf = value_has_item(value, "telephone-event");
            break;
        default: break;
        }
    }
    if (prack)
        port.prack_supported = true;
    if (dtmf)
        port.dtmf_info = true;
    if (update)
        port.update_supported = true;
    if (agent != nullptr && !agent->is_empty())
        port.peer_user_agent = *agent;
}
