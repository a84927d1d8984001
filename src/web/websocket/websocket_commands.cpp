// The dispatch of the WebSocket commands and the actions that keep the
// channel alive, relay chat lines and video invitations, and hand calls to
// a woken mobile app.
#include "web/websocket/websocket_commands.h"

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/watched_addresses.h"
#include "pbx/account/accounts.h"
#include "pbx/account/permissions.h"
#include "server/app_wakeup.h"
#include "server/port_commands.h"
#include "sip/sip_sending.h"
#include "system/resource_usage.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "web/websocket/admin_channels.h"
#include "web/websocket/browser_phone.h"
#include "web/websocket/websocket_actions.h"
#include "net/connection/websocket_frame.h"

namespace {

constexpr int opcode_text = 1;

using action_handler = void (*)(tcp_connection&, const json_value&);

str text_param(const json_value& params, const char* name)
{
    return json_get_string(params, str(name));
}

// A connection that may act for its own account.
bool has_account_and_domain(const tcp_connection& c)
{
    return c.account_id != 0 && c.domain_id != 0;
}

// Sends the text frame to every WebSocket connection of the account.
int send_to_account_connections(int account, const str& text)
{
    int sent = 0;
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket || connection.ws_closing || connection.account_id != account)
            continue;
        websocket_send(connection, opcode_text, text);
        sent++;
    }
    return sent;
}

// The sender a page names in "src" must be the connection's own account.
bool source_is_own_account(const tcp_connection& c, const str& source, const char* action)
{
    if (find_account(c.domain_id, source) == c.account_id)
        return true;
    PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "Websocket %d: %s from %s refused, not the connection's account",
                   format_arg_int64(c.id), format_arg_cstr(action), format_arg_str(source));
    return false;
}

void action_wskeepalive(tcp_connection& c, const json_value&)
{
    websocket_send(c, opcode_text, str("{\"wskeepalive\":\"true\"}"));
}

void action_avoid_disconnect(tcp_connection& c, const json_value&)
{
    c.refresh_timer.callback(job_queue, int64_t(10) * 1000000000,
                             callback_argument(websocket_refresh, format("%d", format_arg_int64(c.id))));
}

void action_remove_token(tcp_connection& c, const json_value&)
{
    if (c.wrtc_registration_id.is_empty() || c.account_id == 0)
        return;
    // Only the connection's own account's row: a token is no proof of
    // whose device it names.
    tbl_fcmregs.delete_where_2col(col::fcmregs::token, c.wrtc_registration_id, col::fcmregs::user,
                                  format("%d", format_arg_int(c.account_id)));
}

void action_chat(tcp_connection& c, const json_value& params)
{
    if (!has_account_and_domain(c))
        return;
    const str source = text_param(params, "src");
    if (!source_is_own_account(c, source, "chat"))
        return;
    const int target = find_account(c.domain_id, text_param(params, "dest"));
    if (target == 0)
        return;
    send_to_account_connections(target, format("{\"action\":\"chat\",\"dest\":%j,\"message\":%j}",
                                               format_arg_str(source), format_arg_str(text_param(params, "message"))));
}

void action_video(tcp_connection& c, const json_value& params)
{
    if (!has_account_and_domain(c))
        return;
    const str source = text_param(params, "src");
    if (!source_is_own_account(c, source, "video"))
        return;
    const int target = find_account(c.domain_id, text_param(params, "dest"));
    if (target == 0)
        return;
    const str room = text_param(params, "room");
    const str name = format("%s %s", format_arg_str(get_account_setting(c.account_id, "first_name")),
                            format_arg_str(get_account_setting(c.account_id, "display_name")));
    const str text = format("{\"action\":\"video\",\"name\":%j,\"source\":%j,\"room\":%j}", format_arg_str(name),
                            format_arg_str(source), format_arg_str(room));
    if (send_to_account_connections(target, text) != 0 || !has_permission(target, str("app")))
        return;
    for (int row : tbl_fcmregs.find_all(col::fcmregs::user, format("%d", format_arg_int(target))))
        push_app_wakeup(c.domain_id, tbl_fcmregs.get(row, col::fcmregs::token), text, room, source, name);
}

// Whether the held call rings a leg of the account.
bool wakeup_is_for_account(const fcm_call& call, int account)
{
    for (int leg : tbl_legs.find_all(col::legs::cid, call.call_id))
        if (tbl_legs.get(leg, col::legs::ext).to_int() == account)
            return true;
    return false;
}

void action_fcm_reply(tcp_connection& c, const json_value& params)
{
    const json_value data(text_param(params, "data"));
    const bool confirm = text_param(params, "confirm").equals("true");
    if (data.kind != json_array)
        return;
    const str user_agent = c.headers.get_header(str("User-Agent"), ':', str(" \t\r\n"));
    for (const json_value& element : data.array()) {
        const str id = json_get_string(element, str("id"));
        auto it = c.account_id != 0 && id.is_integer() ? fcm_calls.find(id.to_int()) : fcm_calls.end();
        if (it != fcm_calls.end() && !wakeup_is_for_account(it->second, c.account_id)) {
            PBX_LOG_DOMAIN(fac_sip, 4, c.domain_id, "Websocket %d: call %s is not for this account",
                           format_arg_int64(c.id), format_arg_str(id));
            it = fcm_calls.end();
        }
        const bool found = it != fcm_calls.end();
        if (found) {
            const int domain = it->second.domain;
            if (!it->second.packet.is_empty())
                send_sip_to_webrtc(c, domain, it->second.port, it->second.packet, it->second.rtp_port);
            if (user_agent.word(0, str(" ")).equals("TarvuPhone/13")) {
                PBX_LOG_DOMAIN(fac_sip, 5, domain, "Keeping call %d", format_arg_str(id));
            } else {
                PBX_LOG_DOMAIN(fac_sip, 5, domain, "Erasing call %d for UA %s", format_arg_str(id),
                               format_arg_str(user_agent));
                fcm_calls.erase(it);
            }
            update_port_socket(id, format("%s:%d", format_arg_cstr(c.is_tls ? "tls" : "tcp"), format_arg_int64(c.id)));
        }
        if (confirm)
            websocket_send(c, opcode_text,
                           format("{\"action\":\"fcm-confirm\",\"id\":%j,\"confirm\":%j}", format_arg_str(id),
                                  format_arg_str(str(found ? "true" : "false"))));
    }
}

struct websocket_action {
    const char* name;
    action_handler handler;
};

// In the order in which the names are compared.
const websocket_action websocket_actions[] = {
    {"get-users", action_get_users},
    {"blf", action_blf},
    {"avoid-disconnect", action_avoid_disconnect},
    {"remove-registration", action_remove_registration},
    {"remove-token", action_remove_token},
    {"wskeepalive", action_wskeepalive},
    {"add-to-crm", action_add_to_crm},
    {"make-call", action_make_call},
    {"blind-transfer", action_blind_transfer},
    {"blind-transfer2", action_blind_transfer2},
    {"hold-call", action_hold_call},
    {"att-transfer", action_att_transfer},
    {"att-transfer2", action_att_transfer},
    {"conference", action_conference},
    {"accept-call", action_accept_call},
    {"clear-call", action_clear_call},
    {"sip-busy", action_sip_busy},
    {"rec-call", action_rec_call},
    {"sip-register", action_sip_register},
    {"user-calls", action_user_calls},
    {"own-calls", action_own_calls},
    {"ringtones", action_ringtones},
    {"orbit-calls", action_orbit_calls},
    {"domain-calls", action_domain_calls},
    {"system-calls", action_system_calls},
    {"sdp-packet", action_sdp_packet},
    {"sip-ringing", action_sip_ringing},
    {"sdp-200ok", action_sdp_200ok},
    {"sip-ack", action_sip_ack},
    {"sip-bye", action_sip_bye},
    {"sip-info", action_sip_info},
    {"ice-candidate", action_ice_candidate},
    {"bye-response", action_bye_response},
    {"cancel-response", action_cancel_response},
    {"wrtc-hold", action_wrtc_hold},
    {"web-sdp-packet", action_web_sdp_packet},
    {"web-endcall", action_web_endcall},
    {"web-bye-response", action_web_bye_response},
    {"web-info", action_web_info},
    {"chat", action_chat},
    {"video", action_video},
    {"fcm-reply", action_fcm_reply},
    {"mute", action_mute},
};

void log_intake(tcp_connection& c, const str& text)
{
    if (is_watched_address(c.socket.get_peer_address().ip)) {
        const str line = format("Received on websocket %d", format_arg_int64(c.id));
        log_add_message_global(fac_packets, 5, 0, line, text);
        if (c.domain_id >= 1 && is_domain_log_enabled(fac_webserver, 9, c.domain_id))
            log_add_message_domain(fac_webserver, 9, c.domain_id, line, text);
        return;
    }
    const bool global = is_log_enabled(fac_webserver, 9);
    const bool domain = c.domain_id >= 1 && is_domain_log_enabled(fac_webserver, 9, c.domain_id);
    if (!global && !domain)
        return;
    const str line = format("Received websocket %d", format_arg_int64(c.id));
    if (global)
        log_add_message_global(fac_webserver, 9, c.domain_id, line, text);
    if (domain)
        log_add_message_domain(fac_webserver, 9, c.domain_id, line, text);
}

} // namespace

bool is_empty_websocket_message(const str& text)
{
    const char* b = text.data();
    const int n = text.length();
    int i = 0;
    // Fields are separated by runs of ":"; the first two are skipped.
    for (int field = 0; field < 2; field++) {
        while (i < n && b[i] == ':')
            i++;
        while (i < n && b[i] != ':')
            i++;
    }
    while (i < n && b[i] == ':')
        i++;
    int end = i;
    while (end < n && b[end] != ':' && b[end] != '\r' && b[end] != '\n' && b[end] != '}')
        end++;
    return text.substr(i, end - i).equals("null");
}

void process_websocket_command(tcp_connection& c, const str& text)
{
    log_intake(c, text);
    if (is_empty_websocket_message(text))
        return;
    ctrl_run_mutex.must_own("process_websocket_command", 1);
    if (close_channel_of_removed_admin(c))
        return;
    const json_value params(text);
    const str action = params.kind == json_object ? json_get_string(params, str("action")) : str();
    resource_usage_scope scope("Websocket action", action);
    for (const websocket_action& entry : websocket_actions) {
        if (action.equals(entry.name)) {
            entry.handler(c, params);
            return;
        }
    }
    PBX_LOG_DOMAIN(fac_webserver, 5, c.domain_id >= 1 ? c.domain_id : 0, "Received unknown action %s",
                   format_arg_str(action));
}
