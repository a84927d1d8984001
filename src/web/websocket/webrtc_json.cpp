// SIP from the server half for a browser on the JSON channel: INVITEs
// become "invitesdp" offers with one host candidate, answers become "sdp",
// BYE, CANCEL and INFO of a known call become their short messages, and a
// failed call becomes "bye". The browser answers with the actions of the
// browser phone, which write SIP again.
#include "web/websocket/webrtc_json.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "pbx/account/account_names.h"
#include "sip/message.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "web/sip_gateway.h"
#include "net/connection/websocket_frame.h"

int64_t webrtc_requests_sent = 0;
int64_t webrtc_responses_sent = 0;

namespace {

const char* const codec_list = "0 8 9 18 101";

bool in_codec_list(const str& payload_type)
{
    for (int i = 0;; i++) {
        const str codec = str(codec_list).word(i, str(" "));
        if (codec.is_empty())
            return false;
        if (codec == payload_type)
            return true;
    }
}

// The attribute name of an "a" value: up to its first ":".
str attribute_name(const str& value)
{
    const int colon = value.find_char(':');
    return colon >= 0 ? value.left(colon) : value;
}

str body_of(const str& text)
{
    const int at = text.find(str("\r\n\r\n"));
    return at >= 0 ? text.substr_from(at + 4) : str();
}

str user_of(const name_addr& party)
{
    return party.get_uri().get_user_or_number();
}

void send_text(tcp_connection& c, const str& text)
{
    websocket_send(c, 1, text);
}

// The candidate's address and port: those of the SDP, or with a bundle
// those the PBX is reached under.
void candidate_of(const webrtc_sdp_rewrite& r, const str& local_address, const str& rtp_port, str& address,
                  str& port)
{
    address = r.address;
    port = r.media_port;
    if (r.bundle) {
        if (!local_address.is_empty())
            address = local_address;
        if (!rtp_port.is_empty())
            port = rtp_port;
    }
}

} // namespace

str sdp_first_mid(const str& sdp)
{
    str rest = sdp;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        if (line.left(6) == "a=mid:")
            return line.substr_from(6).trim(str(" \t"));
    }
    return str();
}

webrtc_sdp_rewrite rewrite_webrtc_sdp(const str& body, bool offer, const str& ufrag, const str& pwd,
                                      const str& fingerprint, const str& offer_mid)
{
    webrtc_sdp_rewrite r;
    str media_kind("audio");
    const str setup_line = offer ? str("a=setup:actpass\r\n") : str("a=setup:active\r\n");
    str rest = body;
    while (!rest.is_empty()) {
        str line = rest.pop_line();
        const str type = line.word(0, str("="));
        const str value = line.word(1, str("="));
        if (type == "a" && (value == "group:BUNDLE 0 1" || value == "group:BUNDLE audio video"))
            r.bundle = true;
        if (type == "c")
            r.address = line.word(2, str(" "));
        if (type == "m") {
            r.media_port = line.word(1, str(" "));
            const str media = value.word(0, str(" "));
            const str port = value.word(1, str(" "));
            const str formats = value.words_from(3, str(" "));
            bool rewrite = true;
            str format_list = formats;
            if (r.bundle && media == "audio") {
                format_list = str(codec_list);
                media_kind = str("audio");
            } else if (r.bundle) {
                if (offer)
                    media_kind = str("video");
                else {
                    rewrite = false;
                    if (media == "video")
                        media_kind = str("video");
                }
            }
            if (rewrite)
                line = format("%s=%s %s %s %s", format_arg_str(type), format_arg_str(media), format_arg_str(port),
                              format_arg_cstr("UDP/TLS/RTP/SAVPF"), format_arg_str(format_list));
        }
        const str name = type == "a" ? attribute_name(value) : str();
        if (r.bundle) {
            if (name == "ice-ufrag")
                r.sdp.append(format("a=ice-ufrag:%s\r\n", format_arg_str(ufrag)));
            else if (name == "ice-pwd")
                r.sdp.append(format("a=ice-pwd:%s\r\n", format_arg_str(pwd)));
            else if (name == "fingerprint")
                r.sdp.append(format("a=fingerprint:sha-256 %s\r\n", format_arg_str(fingerprint)));
            else if (name == "setup")
                r.sdp.append(setup_line);
            else if (media_kind == "audio" && name == "rtpmap") {
                const int colon = value.find_char(':');
                if (in_codec_list(value.substr_from(colon + 1).word(0, str(" "))))
                    r.sdp.append(line + str("\r\n"));
            } else if (media_kind == "audio" && (name == "fmtp" || name == "rtcp-fb")) {
            } else if (name == "crypto") {
            } else {
                r.sdp.append(line + str("\r\n"));
            }
            continue;
        }
        const int equals = line.find_char('=');
        if (equals >= 0 && line.substr_from(equals + 1) == "sendrecv") {
            if (!offer && !offer_mid.is_empty())
                r.sdp.append(format("a=group:BUNDLE %s\r\na=mid:%s\r\n", format_arg_str(offer_mid),
                                    format_arg_str(offer_mid)));
            else
                r.sdp.append(str("a=group:BUNDLE audio\r\n"));
            r.sdp.append(setup_line);
            r.sdp.append(str("a=rtcp-mux\r\n"));
            r.sdp.append(format("a=ice-ufrag:%s\r\n", format_arg_str(ufrag)));
            r.sdp.append(format("a=ice-pwd:%s\r\n", format_arg_str(pwd)));
            r.sdp.append(format("a=fingerprint:sha-256 %s\r\n", format_arg_str(fingerprint)));
        }
        if (attribute_name(line.substr_from(equals + 1)) == "rtcp-xr" || name == "crypto")
            continue;
        r.sdp.append(line + str("\r\n"));
    }
    return r;
}

void webrtc_client_request(tcp_connection& c, const str& text, const str& local_address, const str& rtp_port)
{
    webrtc_requests_sent++;
    const sip_message message(text);
    const str& call_id = message.call_id;
    const str cseq = format("%d", format_arg_uint64(message.cseq));
    if (message.method != "INVITE") {
        if (c.webrtc_calls.count(call_id) == 0)
            return;
        if (message.method == "BYE")
            send_text(c, format("{\"bye\":\"true\",\"callid\":%j,\"cseq\":%j}", format_arg_str(call_id),
                                format_arg_str(cseq)));
        else if (message.method == "CANCEL")
            send_text(c, format("{\"cancel\":\"true\",\"callid\":%j,\"cseq\":%j}", format_arg_str(call_id),
                                format_arg_str(cseq)));
        else if (message.method == "INFO")
            send_text(c, format("{\"info\":\"true\",\"callid\":%j,\"cseq\":%j,\"assertedid\":%j}",
                                format_arg_str(call_id), format_arg_str(cseq),
                                format_arg_str(message.get_header(str("P-Asserted-Identity"), str()))));
        return;
    }
    PBX_LOG(fac_sip, 5, "New WecRTC call %s", format_arg_str(call_id));
    webrtc_call& call = c.webrtc_calls[call_id];
    if (!call.dtls.dtls_started) {
        const str domain = get_domain_name(c.domain_id);
        call.dtls.reset();
        call.dtls.set_log_domain(c.domain_id);
        call.dtls.set_domain(domain);
        call.dtls.set_server_name(domain);
        call.dtls.enable_dtls();
    }
    // A re-offer repeats the fingerprint of the context the call started
    // with: the browser checks every offer's line against its certificate.
    const str fingerprint = call.dtls.local_fingerprint;
    const str ufrag = random_id(16);
    const str pwd = random_id(24);
    const webrtc_sdp_rewrite r = rewrite_webrtc_sdp(body_of(text), true, ufrag, pwd, fingerprint);
    if (r.sdp.is_empty())
        return;
    call.state = str("seized");
    call.call_id = call_id;
    if (call.remote.is_empty())
        call.remote = message.from.to_text();
    if (call.local.is_empty())
        call.local = message.to.to_text();
    call.ice_ufrag = ufrag;
    call.ice_pwd = pwd;
    call.cseq++;
    str address, port;
    candidate_of(r, local_address, rtp_port, address, port);
    const name_addr asserted(message.get_header(str("P-Asserted-Identity"), str()));
    send_text(c, format("{\"invitesdp\":%j,\"from\":%j,\"from-user\":%j,\"from-display\":%j,\"to\":%j,\"to-user\":%j,"
                        "\"to-display\":%j,\"callid\":%j,\"cseq\":%j,\"assertedid\":%j,\"asserted-user\":%j,"
                        "\"asserted-display\":%j,\"spamscore\":%j,\"alertinfo\":%j,\"video\":%j}",
                        format_arg_str(r.sdp), format_arg_str(call.remote), format_arg_str(user_of(message.from)),
                        format_arg_str(message.from.get_display_name()), format_arg_str(call.local),
                        format_arg_str(user_of(message.to)), format_arg_str(message.to.get_display_name()),
                        format_arg_str(call_id), format_arg_str(cseq),
                        format_arg_str(message.get_header(str("P-Asserted-Identity"), str())),
                        format_arg_str(user_of(asserted)), format_arg_str(asserted.get_display_name()),
                        format_arg_str(message.get_header(str("X-SPAM-Score"), str())),
                        format_arg_str(message.get_header(str("Alert-Info"), str())),
                        format_arg_str(str(r.bundle ? "true" : "false"))));
    send_text(c, format("{\"candidate\":%j}",
                        format_arg_str(format("a=candidate:3410491555 1 udp 2113937161 %s %s typ host generation 0\r\n",
                                              format_arg_str(address), format_arg_str(port)))));
}

void webrtc_client_response(tcp_connection& c, const str& text, const str& local_address, const str& rtp_port)
{
    webrtc_responses_sent++;
    const sip_message message(text);
    const int status = message.status;
    const str& call_id = message.call_id;
    if (status < 180 || message.cseq_method == "REGISTER")
        return;
    auto it = c.webrtc_calls.find(call_id);
    if (status >= 300) {
        if (it != c.webrtc_calls.end()) {
            send_text(c, format("{\"bye\":\"true\",\"callid\":%j}", format_arg_str(call_id)));
            it->second.state = str("idle");
        }
        return;
    }
    if (message.cseq_method == "CANCEL") {
        if (it != c.webrtc_calls.end()) {
            send_text(c, format("{\"cancelresponse\":\"true\",\"callid\":%j}", format_arg_str(call_id)));
            it->second.state = str("idle");
        }
        return;
    }
    const bool known = it != c.webrtc_calls.end();
    const webrtc_sdp_rewrite r =
        rewrite_webrtc_sdp(body_of(text), false, known ? it->second.ice_ufrag : str(),
                           known ? it->second.ice_pwd : str(), known ? it->second.dtls.local_fingerprint : str(),
                           known ? sdp_first_mid(it->second.sdp) : str());
    if (r.sdp.is_empty() || !known)
        return;
    webrtc_call& call = it->second;
    call.state = str("connected");
    call.local = message.from.to_text();
    call.remote = message.to.to_text();
    str address, port;
    candidate_of(r, local_address, rtp_port, address, port);
    send_text(c, format("{\"sdp\":%j,\"code\":%d,\"from\":%j,\"from-user\":%j,\"from-display\":%j,\"to\":%j,"
                        "\"to-user\":%j,\"to-display\":%j,\"callid\":%j,\"cseq\":%j,\"video\":%j}",
                        format_arg_str(r.sdp), format_arg_int(status), format_arg_str(call.local),
                        format_arg_str(user_of(message.from)), format_arg_str(message.from.get_display_name()),
                        format_arg_str(call.remote), format_arg_str(user_of(message.to)),
                        format_arg_str(message.to.get_display_name()), format_arg_str(call_id),
                        format_arg_str(format("%d", format_arg_uint64(message.cseq))),
                        format_arg_str(str(r.bundle ? "true" : "false"))));
    if (r.sdp.find(str("sendrecv")) >= 0)
        send_text(c, format("{\"candidate\":%j}",
                            format_arg_str(format("candidate:0 1 UDP 2128609535 %s %s typ host generation 0\r\n",
                                                  format_arg_str(address), format_arg_str(port)))));
}
