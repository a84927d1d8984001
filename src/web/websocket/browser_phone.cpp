#include "web/websocket/browser_phone.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/ip_address.h"
#include "pbx/account_names.h"
#include "server/app_wakeup.h"
#include "server/port_commands.h"
#include "server/received_sip.h"
#include "sip/sip_sending.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/startup.h"
#include "system/threads.h"
#include "web/connection/tcp_connection.h"
#include "web/websocket_frame.h"

namespace {

str connection_text(const tcp_connection& c)
{
    return format("%s:%d", format_arg_cstr(c.is_tls ? "tls" : "tcp"), format_arg_int64(c.id));
}

str number_text(int n)
{
    return format("%d", format_arg_int(n));
}

// Hands one SIP text to the server half as received on the connection.
void hand_over(tcp_connection& c, const str& text)
{
    post_received_sip(connection_text(c), text, c.socket.get_peer_address(), c.socket.get_local_address(), str("ws"));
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
    const str from_tag = random_id(6);
    const str agent = user_agent.is_empty() ? c.headers.get_header(str("User-Agent"), ':', str(" \t\r\n")) : user_agent;
    // The upgrade's header is the browser's too: it may not break the text.
    const str safe_agent = is_sip_safe_text(agent) ? agent : str();
    hand_over(c, format("REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\n"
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
            tbl_fcmregs.set(row, col::fcmregs::device, device, false, false);
        }
        const time_ms now = time_ms::now();
        tbl_fcmregs.set(row, col::fcmregs::ua, safe_agent, false, false);
        tbl_fcmregs.set(row, col::fcmregs::token, push_token, false, false);
        tbl_fcmregs.set(row, col::fcmregs::ts,
                        format("%d.%03d", format_arg_int64(int64_t(now.seconds())), format_arg_int(int(now.value % 1000))),
                        false, false);
        tbl_fcmregs.set(row, col::fcmregs::domain, number_text(c.domain_id), true, false);
        tbl_fcmregs.set(row, col::fcmregs::user, number_text(c.account_id), true, false);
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
