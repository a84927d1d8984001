#include "web/websocket/browser_phone.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "pbx/account/account_names.h"
#include "server/app_wakeup.h"
#include "server/port_commands.h"
#include "server/received_sip.h"
#include "net/sip/name_addr.h"
#include "sip/sip_sending.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/startup_state.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/connection/webrtc_call.h"
#include "net/connection/websocket_frame.h"
#include "net/sip/name_addr.h"

namespace {

str connection_text(const tcp_connection& c)
{
    return format("%s:%d", format_arg_cstr(c.is_tls ? "tls" : "tcp"), format_arg_int64(c.id));
}

str number_text(int n)
{
    return format("%d", format_arg_int(n));
}


// A woken app takes over the first held call of its account.
void hand_over_woken_call(tcp_connection& c)
{
    for (auto& [port, call] : fcm_calls) {
        const int leg = tbl_legs.find_first(col::legs::cid, call.call_id);
        if (leg == 0)
            continue;
        PBX_LOG(fac_sip, 5, "Checking %d %s %s %s", format_arg_int(leg), format_arg_str(tbl_legs.get(leg, col::legs::cid)),
                format_arg_str(tbl_legs.get(leg, col::legs::from)), format_arg_str(tbl_legs.get(leg, col::legs::to)));
        if (tbl_legs.get(leg, col::legs::ext).to_int() != c.account_id)
            continue;
        if (!call.packet.is_empty()) {
            send_sip_to_webrtc(c, call.domain, call.port, call.packet, call.rtp_port);
            call.packet.clear();
        }
        update_port_socket(number_text(port), connection_text(c));
        websocket_send(c, 1, format("{\"action\":\"fcm-confirm\",\"id\":%j,\"confirm\":%j}",
                                    format_arg_str(number_text(port)), format_arg_str(str("true"))));
        return;
    }
}

} // namespace

void webrtc_hand_over(tcp_connection& c, const str& text)
{
    post_received_sip(connection_text(c), text, c.socket.get_peer_address(), c.socket.get_local_address(), str("ws"));
}

bool is_sip_safe_text(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        const unsigned char b = static_cast<unsigned char>(text.data()[i]);
        if (b < 32 || b == 127)
            return false;
    }
    return true;
}

str get_wrtc_user_agent()
{
    ctrl_run_mutex.must_own("get_wrtc_user_agent", 1);
    const str setting = ctrl_read_registry(setting::app_ua);
    if (setting.is_empty())
        return format("Tarvu-WebRTC/%s", format_arg_cstr(pbx_version));
    return format("%s/%s", format_arg_str(setting), format_arg_cstr(pbx_version));
}

void webrtc_send_register(tcp_connection& c, const str& push_token, const str& device, const str& user_agent)
{
    const str name_addr = get_account_name_addr(c.account_id);
    const ip_address peer = c.socket.get_peer_address();
    const str peer_text = ip_to_string(peer.ip, true);
    const str branch = random_id(10);
    c.wrtc_line = random_id(8);
    const str push = push_token.is_empty() ? str() : str(";fcmtoken=") + push_token;
    c.wrtc_registration_id =
        push_token.is_empty() ? format("wrtc-%d", format_arg_int64(c.id)) : push_token;
    // While this channel is open its app hears of chats here, not by push.
    c.app_token = push_token;
    const str from_tag = random_id(6);
    const str agent = user_agent.is_empty() ? c.headers.get_header(str("User-Agent"), ':', str(" \t\r\n")) : user_agent;
    // The upgrade's header is the browser's too: it may not break the text.
    const str safe_agent = is_sip_safe_text(agent) ? agent : str();
    webrtc_hand_over(c, format("REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\n"
                        "From: %s;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
                        "Contact: <sip:%s@%s:%d;transport=tls;line=%s;wrtc=true>%s\r\nUser-Agent: %s\r\n"
                        "Expires: 3600\r\nContent-Length: 0\r\n\r\n",
                        format_arg_str(get_domain_name(c.domain_id)), format_arg_str(peer_text),
                        format_arg_int(peer.port), format_arg_str(branch), format_arg_str(name_addr),
                        format_arg_str(from_tag), format_arg_str(name_addr), format_arg_str(c.wrtc_registration_id),
                        format_arg_str(get_account_name(c.account_id)), format_arg_str(peer_text),
                        format_arg_int(peer.port), format_arg_str(c.wrtc_line), format_arg_str(push),
                        format_arg_str(safe_agent)));
    if (!push_token.is_empty()) {
        int row = device.is_empty() ? tbl_fcmregs.find_first(col::fcmregs::token, push_token)
                                    : tbl_fcmregs.find_first(col::fcmregs::device, device);
        // A row of another account is never taken over: its device or token
        // is no proof of ownership.
        if (row != 0 && tbl_fcmregs.get(row, col::fcmregs::user).to_int() != c.account_id)
            row = 0;
        if (row == 0) {
            row = tbl_fcmregs.new_row(false);
            tbl_fcmregs.set(row, col::fcmregs::device, device, save::later);
        }
        const time_ms now = time_ms::now();
        tbl_fcmregs.set(row, col::fcmregs::ua, safe_agent, save::later);
        tbl_fcmregs.set(row, col::fcmregs::token, push_token, save::later);
        tbl_fcmregs.set(row, col::fcmregs::ts,
                        format("%d.%03d", format_arg_int64(int64_t(now.seconds())), format_arg_int(int(now.value % 1000))),
                        save::later);
        tbl_fcmregs.set(row, col::fcmregs::domain, number_text(c.domain_id), save::now);
        tbl_fcmregs.set(row, col::fcmregs::user, number_text(c.account_id), save::now);
    }
    if (safe_agent.word(0, str(" ")).equals("TarvuPhone/13"))
        hand_over_woken_call(c);
}

void action_sip_register(tcp_connection& c, const json_value& params)
{
    if (c.account_id == 0 || c.domain_id == 0)
        return;
    const str token = json_get_string(params, str("fcmtoken"));
    const str device = json_get_string(params, str("device"));
    const str agent = json_get_string(params, str("useragent"));
    if (!is_sip_safe_text(token) || !is_sip_safe_text(device) || !is_sip_safe_text(agent)) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "Websocket %d: sip-register with control characters refused",
                       format_arg_int64(c.id));
        return;
    }
    c.remove_wrtc_registration();
    webrtc_send_register(c, token, device, agent);
}

void action_remove_registration(tcp_connection& c, const json_value&)
{
    c.remove_wrtc_registration();
}

namespace {

str param(const json_value& params, const char* name)
{
    return json_get_string(params, str(name));
}

// The text member of the object member of the same name ("sdp", "candidate").
str inner_text(const json_value& params, const char* name)
{
    return json_get_string(json_get_object(params, str(name)), str(name));
}

bool has_account(const tcp_connection& c)
{
    return c.account_id != 0 && c.domain_id != 0;
}

// The user part of the connection account's URI.
str account_user(const tcp_connection& c)
{
    return name_addr(get_account_name_addr(c.account_id)).get_uri().get_user_or_number();
}

// Texts that go into SIP: no control bytes. False (logged) when one has.
bool texts_are_safe(const tcp_connection& c, const char* action, std::initializer_list<str> texts)
{
    for (const str& t : texts) {
        if (!is_sip_safe_text(t)) {
            PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "Websocket %d: %s with control characters refused",
                           format_arg_int64(c.id), format_arg_cstr(action));
            return false;
        }
    }
    return true;
}

// Whether another connection holds the Call-ID: its call is not this
// connection's to open.
bool held_elsewhere(const tcp_connection& c, const str& call_id)
{
    for (const auto& [id, other] : connection_map)
        if (id != c.id && other.kind == connection_websocket && other.webrtc_calls.count(call_id))
            return true;
    return false;
}

webrtc_call* find_call(tcp_connection& c, const str& call_id)
{
    auto it = c.webrtc_calls.find(call_id);
    return it != c.webrtc_calls.end() ? &it->second : nullptr;
}

uint32_t cseq_of(const json_value& params)
{
    const str text = param(params, "cseq");
    return text.is_integer() ? uint32_t(text.to_int64()) : 0;
}

// The record ends: cleared, logged, erased.
void end_call(tcp_connection& c, const str& call_id, const char* action)
{
    auto it = c.webrtc_calls.find(call_id);
    if (it == c.webrtc_calls.end())
        return;
    it->second.clear();
    PBX_LOG(fac_sip, 5, "Erase WebRTC %s %s", format_arg_cstr(action), format_arg_str(call_id));
    c.webrtc_calls.erase(it);
}

} // namespace

void action_sdp_packet(tcp_connection& c, const json_value& params)
{
    if (!has_account(c))
        return;
    const str call_id = param(params, "callid");
    const str to = param(params, "to");
    if (call_id.is_empty() || !texts_are_safe(c, "sdp-packet", {call_id, to}) || held_elsewhere(c, call_id))
        return;
    if (has_webrtc_call(c, call_id))
        PBX_LOG(fac_sip, 1, "New WebRTC sdp-packet %s", format_arg_str(call_id));
    webrtc_call& call = c.webrtc_calls[call_id];
    if (!(call.state == "idle"))
        return;
    call.state = str("seized");
    call.proxy_mode = param(params, "proxymode") == "true";
    call.sdp = inner_text(params, "sdp");
    const str domain = get_domain_name(c.domain_id);
    // The URI escapes the dialled text as a user part.
    const sip_uri from_uri(str("sip"), account_user(c), domain, str());
    const sip_uri to_uri(str("sip"), to, domain, str());
    call.local = format("<%s>;tag=%s", format_arg_str(from_uri.to_text()), format_arg_str(random_id(6)));
    call.remote = format("<%s>", format_arg_str(to_uri.to_text()));
    webrtc_send_invite(call, call.sdp, call.local, to_uri.to_text(), call.remote, call_id, c, str(), str());
}

void action_sip_ringing(tcp_connection& c, const json_value& params)
{
    if (!has_account(c))
        return;
    webrtc_call* call = find_call(c, param(params, "callid"));
    if (!call)
        return;
    call->state = str("ringback");
    call->cseq = cseq_of(params);
    webrtc_send_180(*call, account_user(c), c);
}

void action_sdp_200ok(tcp_connection& c, const json_value& params)
{
    if (!has_account(c)) {
        PBX_LOG_DOMAIN(fac_sip, 5, c.domain_id, "WebRTC 200 Ok has no domain/user");
        return;
    }
    const str call_id = param(params, "callid");
    webrtc_call* call = find_call(c, call_id);
    if (!call) {
        PBX_LOG_DOMAIN(fac_sip, 5, c.domain_id, "WebRTC 200 Ok call-ID %s not found", format_arg_str(call_id));
        return;
    }
    call->state = str("connected");
    const uint32_t cseq = cseq_of(params);
    if (cseq != 0)
        call->cseq = cseq;
    else
        PBX_LOG_DOMAIN(fac_sip, 5, c.domain_id, "WebRTC 200 Ok has no sequence number, keeping %d",
                       format_arg_uint64(call->cseq));
    call->proxy_mode = param(params, "proxymode") == "true";
    call->sdp = inner_text(params, "sdp");
    webrtc_send_200_invite(*call, account_user(c), call->sdp, c);
}

void action_sip_ack(tcp_connection& c, const json_value& params)
{
    webrtc_call* call = has_account(c) ? find_call(c, param(params, "callid")) : nullptr;
    if (call)
        webrtc_send_ack(*call, c);
}

void action_sip_bye(tcp_connection& c, const json_value& params)
{
    const str call_id = param(params, "callid");
    webrtc_call* call = has_account(c) ? find_call(c, call_id) : nullptr;
    if (!call)
        return;
    webrtc_send_bye(*call, c.wrtc_line, c);
    end_call(c, call_id, "sip-bye");
}

void action_sip_info(tcp_connection& c, const json_value& params)
{
    const str dtmf = param(params, "dtmf");
    webrtc_call* call = has_account(c) ? find_call(c, param(params, "callid")) : nullptr;
    if (!call || dtmf.is_empty() || !texts_are_safe(c, "sip-info", {dtmf}))
        return;
    webrtc_send_info(*call, c.wrtc_line, dtmf, c);
}

void action_ice_candidate(tcp_connection& c, const json_value& params)
{
    if (!has_account(c))
        return;
    const str call_id = param(params, "callid");
    if (call_id.is_empty() || !texts_are_safe(c, "ice-candidate", {call_id}) || held_elsewhere(c, call_id))
        return;
    if (has_webrtc_call(c, call_id))
        PBX_LOG(fac_sip, 1, "New WebRTC ice-candidate %s", format_arg_str(call_id));
    c.webrtc_calls[call_id];
}

void action_bye_response(tcp_connection& c, const json_value& params)
{
    const str call_id = param(params, "callid");
    webrtc_call* call = has_account(c) ? find_call(c, call_id) : nullptr;
    if (!call)
        return;
    call->cseq = cseq_of(params);
    webrtc_send_200_bye(*call, c);
    end_call(c, call_id, "bye-response");
}

void action_cancel_response(tcp_connection& c, const json_value& params)
{
    const str call_id = param(params, "callid");
    webrtc_call* call = has_account(c) ? find_call(c, call_id) : nullptr;
    if (!call)
        return;
    call->cseq = cseq_of(params);
    webrtc_send_cancel_responses(*call, c);
    end_call(c, call_id, "cancel-response");
}

void action_sip_busy(tcp_connection& c, const json_value& params)
{
    if (!is_admin_session(c) && !is_domain_admin_session(c) && !has_account(c))
        return;
    const str call_id = param(params, "callid");
    webrtc_call* call = find_call(c, call_id);
    if (!call)
        return;
    call->cseq = cseq_of(params);
    webrtc_send_486(*call, c);
    end_call(c, call_id, "sip-busy");
}

void action_wrtc_hold(tcp_connection& c, const json_value& params)
{
    const str direction = param(params, "holdcmd");
    const str call_id = param(params, "callid");
    webrtc_call* call = has_account(c) ? find_call(c, call_id) : nullptr;
    if (!call || !texts_are_safe(c, "wrtc-hold", {direction}))
        return;
    const str given = inner_text(params, "sdp");
    const str sdp = given.is_empty() ? call->sdp : given;
    webrtc_send_invite(*call, sdp, call->local, name_addr(call->remote).get_uri().to_text(), call->remote, call_id, c,
                       direction, str());
}
