// The SIP a browser phone sends, written for it: each builder forms one
// complete request or response in the browser's name, with the browser's
// own address in Via and Contact, and hands it to the server half as
// received on the browser's WebSocket.
#include "core/format.h"
#include "core/text_util.h"
#include "core/ip_address.h"
#include "pbx/account/account_names.h"
#include "server/trusted_commands.h"
#include "net/sip/name_addr.h"
#include "tls/tls_parameters.h"
#include "net/connection/tcp_connection.h"
#include "web/websocket/browser_phone.h"
#include "net/connection/webrtc_call.h"

namespace {

struct peer_text {
    str address;  // IPv6 in brackets
    int port = 0;
};

peer_text peer_of(const tcp_connection& c)
{
    const ip_address peer = c.socket.get_peer_address();
    return peer_text{ip_to_string(peer.ip, true), peer.port};
}

str via(const peer_text& p, const str& branch)
{
    return format("Via: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\n", format_arg_str(p.address),
                  format_arg_int(p.port), format_arg_str(branch));
}

str contact(const peer_text& p)
{
    return format("Contact: <sip:%s:%d>\r\n", format_arg_str(p.address), format_arg_int(p.port));
}

str proxy_header(const webrtc_call& call)
{
    return call.proxy_mode ? str("Proxy-Mode: true\r\n") : str();
}

// The URI of the name-addr, with its "line" parameter when a line is given.
str uri_of(const str& party, const str& line)
{
    sip_uri uri = name_addr(party).get_uri();
    if (!line.is_empty())
        uri.set_param(str("line"), line);
    return uri.to_text();
}

// The DTLS context of a call that the PBX takes part in for this domain.
void prepare_dtls(webrtc_call& call, const tcp_connection& c)
{
    const str domain = get_domain_name(c.domain_id);
    call.dtls.reset();
    call.dtls.set_log_domain(c.domain_id);
    call.dtls.set_domain(domain);
    call.dtls.set_server_name(domain);
    call.dtls.enable_dtls();
}

} // namespace

bool has_webrtc_call(const tcp_connection& c, const str& call_id)
{
    return c.webrtc_calls.count(call_id) != 0;
}

void webrtc_send_180(webrtc_call& call, const str& user, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    call.branch = random_id(10);
    call.ensure_local_tag();
    webrtc_hand_over(c, str("SIP/2.0 180 Ringing\r\n") + via(p, call.branch) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d INVITE\r\n"
                                   "Contact: <sip:%s@%s:%d;transport=tls;line=%s>\r\nContent-Length: 0\r\n\r\n",
                                   format_arg_str(call.remote), format_arg_str(call.local), format_arg_str(call.call_id),
                                   format_arg_uint64(call.cseq), format_arg_str(user), format_arg_str(p.address),
                                   format_arg_int(p.port), format_arg_str(c.wrtc_line)));
}

void webrtc_send_200_invite(webrtc_call& call, const str& user, const str& sdp, tcp_connection& c)
{
    // The browser is the DTLS client of the calls the PBX offered it.
    set_tls_parameters(call.dtls);
    call.dtls.start_dtls(false);
    const peer_text p = peer_of(c);
    call.ensure_local_tag();
    webrtc_hand_over(c, str("SIP/2.0 200 Ok\r\n") + via(p, call.branch) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nLocal-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n"
                                   "%sCSeq: %d INVITE\r\nContact: <sip:%s@%s:%d;transport=tls;line=%s>\r\n"
                                   "User-Agent: %s\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s",
                                   format_arg_str(call.remote), format_arg_str(call.local), format_arg_str(call.call_id),
                                   format_arg_str(call.ice_ufrag), format_arg_str(call.ice_pwd),
                                   format_arg_str(proxy_header(call)), format_arg_uint64(call.cseq),
                                   format_arg_str(user), format_arg_str(p.address), format_arg_int(p.port),
                                   format_arg_str(c.wrtc_line), format_arg_str(get_wrtc_user_agent()),
                                   format_arg_int(sdp.length()), format_arg_str(sdp)));
}

void webrtc_send_cancel(webrtc_call& call, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    webrtc_hand_over(c, format("CANCEL %s SIP/2.0\r\n", format_arg_str(uri_of(call.remote, str()))) +
                            via(p, random_id(10)) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 CANCEL\r\n", format_arg_str(call.local),
                                   format_arg_str(call.remote), format_arg_str(call.call_id)) +
                            contact(p) + str("Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"));
}

void webrtc_send_cancel_responses(webrtc_call& call, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    call.ensure_local_tag();
    const str branch = random_id(10);
    const str agent = get_wrtc_user_agent();
    for (const char* first : {"SIP/2.0 200 Ok\r\n", "SIP/2.0 487 Request Terminated\r\n"}) {
        const bool ok = first[8] == '2';
        webrtc_hand_over(c, str(first) + via(p, branch) +
                                format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n",
                                       format_arg_str(call.remote), format_arg_str(call.local),
                                       format_arg_str(call.call_id), format_arg_uint64(call.cseq),
                                       format_arg_cstr(ok ? "CANCEL" : "INVITE")) +
                                contact(p) +
                                format("User-Agent: %s\r\nContent-Length: 0\r\n\r\n", format_arg_str(agent)));
    }
}

void webrtc_send_486(webrtc_call& call, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    const str branch = random_id(10);
    call.ensure_local_tag();
    webrtc_hand_over(c, str("SIP/2.0 486 Busy Here\r\n") + via(p, branch) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d INVITE\r\n",
                                   format_arg_str(call.remote), format_arg_str(call.local), format_arg_str(call.call_id),
                                   format_arg_uint64(call.cseq)) +
                            contact(p) + str("Content-Length: 0\r\n\r\n"));
}

void webrtc_send_info(webrtc_call& call, const str& line, const str& signal, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    const str body = format("Signal= %s\r\nDuration= 160\r\n", format_arg_str(signal));
    webrtc_hand_over(c, format("INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\n"
                               "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 6 INFO\r\nMax-Forwards: 70\r\n",
                               format_arg_str(uri_of(call.local, line)), format_arg_str(p.address),
                               format_arg_int(p.port), format_arg_str(random_id(10)), format_arg_str(call.remote),
                               format_arg_str(call.local), format_arg_str(call.call_id)) +
                            contact(p) +
                            format("User-Agent: %s\r\nContent-Type: application/dtmf-relay\r\nContent-Length: %d\r\n\r\n%s",
                                   format_arg_str(get_wrtc_user_agent()), format_arg_int(body.length()),
                                   format_arg_str(body)));
}

void webrtc_send_200_bye(webrtc_call& call, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    webrtc_hand_over(c, str("SIP/2.0 200 Ok\r\n") + via(p, random_id(10)) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d BYE\r\n", format_arg_str(call.remote),
                                   format_arg_str(call.local), format_arg_str(call.call_id),
                                   format_arg_uint64(call.cseq)) +
                            contact(p) +
                            format("User-Agent: %s\r\nContent-Length: 0\r\n\r\n", format_arg_str(get_wrtc_user_agent())));
}

void webrtc_send_bye(webrtc_call& call, const str& line, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    webrtc_hand_over(c, format("BYE %s SIP/2.0\r\n", format_arg_str(uri_of(call.remote, line))) +
                            via(p, random_id(10)) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 4 BYE\r\nMax-Forwards: 70\r\n",
                                   format_arg_str(call.local), format_arg_str(call.remote),
                                   format_arg_str(call.call_id)) +
                            contact(p) +
                            format("User-Agent: %s\r\nContent-Length: 0\r\n\r\n", format_arg_str(get_wrtc_user_agent())));
}

void webrtc_send_ack(webrtc_call& call, tcp_connection& c)
{
    const peer_text p = peer_of(c);
    webrtc_hand_over(c, format("ACK %s SIP/2.0\r\n", format_arg_str(uri_of(call.remote, str()))) +
                            via(p, random_id(10)) +
                            format("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d ACK\r\n", format_arg_str(call.local),
                                   format_arg_str(call.remote), format_arg_str(call.call_id),
                                   format_arg_uint64(call.cseq)) +
                            contact(p) + str("Content-Length: 0\r\n\r\n"));
}

void webrtc_send_invite(webrtc_call& call, const str& sdp, const str& from, const str& request_uri, const str& to,
                        const str& call_id, tcp_connection& c, const str& direction, const str& line)
{
    call.call_id = call_id;
    call.cseq++;
    str body;
    if (direction.is_empty()) {
        body = sdp;
    } else {
        str rest = sdp;
        while (!rest.is_empty()) {
            const int end = rest.find(str("\r\n"));
            const str piece = end >= 0 ? rest.left(end) : rest;
            rest = end >= 0 ? rest.substr_from(end + 2) : str();
            const int equals = piece.find_char('=');
            if (equals < 0)
                continue;
            const str type = piece.left(equals);
            const str value = piece.substr_from(equals + 1);
            if (type == "a" && (value == "sendrecv" || value == "sendonly" || value == "recvonly")) {
                body.append(format("%s=%s\r\n", format_arg_cstr("a"), format_arg_str(direction)));
                if (direction == "sendonly")
                    post_wrtc_dtls_reset(call_id);
            } else {
                body.append(piece + str("\r\n"));
            }
        }
    }
    // The PBX is the DTLS client of the calls a browser places.
    prepare_dtls(call, c);
    const str line_param = line.is_empty() ? str() : format(";line=%s", format_arg_str(line));
    str ice;
    if (direction.is_empty() || direction == "sendrecv") {
        call.ice_ufrag = random_id(16);
        call.ice_pwd = random_id(24);
        ice = format("Local-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n", format_arg_str(call.ice_ufrag),
                     format_arg_str(call.ice_pwd));
    }
    const peer_text p = peer_of(c);
    webrtc_hand_over(c, format("INVITE %s%s SIP/2.0\r\n", format_arg_str(request_uri), format_arg_str(line_param)) +
                            via(p, random_id(10)) +
                            format("Call-Type: WRTC\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\n%s%sCSeq: %d INVITE\r\n"
                                   "Max-Forwards: 70\r\n",
                                   format_arg_str(from), format_arg_str(to), format_arg_str(call.call_id),
                                   format_arg_str(ice), format_arg_str(proxy_header(call)),
                                   format_arg_uint64(call.cseq)) +
                            contact(p) +
                            format("User-Agent: %s\r\nAccept: application/sdp\r\nContent-Type: application/sdp\r\n"
                                   "Content-Length: %d\r\n\r\n%s",
                                   format_arg_str(get_wrtc_user_agent()), format_arg_int(body.length()),
                                   format_arg_str(body)));
}
