// The call-control actions of the WebSocket channel: a user's browser starts,
// transfers, holds, answers, hangs up, records and mutes the calls of his
// own phones, and files a call in his CRM. Every action acts only where the
// connection's account has a leg in the call, or for an administrator of
// the call's domain where the action allows it.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/attended_transfer.h"
#include "pbx/call/call_rows.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/call/web_call_control.h"
#include "server/dialog_requests.h"
#include "server/media_paths.h"
#include "pbx/outside/crm_links.h"
#include "system/threads.h"
#include "web/call_hangup.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/websocket/browser_phone.h"
#include "web/websocket/websocket_actions.h"

namespace {

str text_param(const json_value& params, const char* name)
{
    return json_get_string(params, str(name));
}

str number_text(int n)
{
    return format("%d", format_arg_int(n));
}

int leg_of_call_id(const str& call_id)
{
    return call_id.is_empty() ? 0 : tbl_legs.find_first(col::legs::cid, call_id);
}

// A call number, or the call of the leg with that Call-ID.
int call_of_id(const str& id)
{
    const int leg = leg_of_call_id(id);
    return leg != 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : id.to_int();
}

str primary_call_id(int call)
{
    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    return leg != 0 ? tbl_legs.get(leg, col::legs::cid) : str();
}

// The session's value, empty without a live session.
str session_value(tcp_connection& c, const char* name)
{
    if (!has_web_session(c))
        return str();
    return find_web_session(c).value(str(name));
}

} // namespace

bool user_has_leg_in_call(int call, int account, int domain)
{
    if (account == 0 || domain == 0 || call <= 0)
        return false;
    if (tbl_cobjs.get(call, col::cobjs::domain).to_int() != domain)
        return false;
    return tbl_legs.find_first_2col(col::legs::ref, number_text(call), col::legs::ext, number_text(account)) != 0;
}

bool call_in_domain(bool flag, int call, int domain)
{
    return flag && call > 0 && tbl_cobjs.get(call, col::cobjs::domain).to_int() == domain;
}

void action_make_call(tcp_connection& c, const json_value& params)
{
    const str name_addr = c.account_id != 0 ? get_account_name_addr(c.account_id) : str();
    const str inside = name_addr.word(1, str("<"));
    str address = name_addr;
    if (!inside.is_empty()) {
        const int close = inside.find_char('>');
        address = (close >= 0 ? inside.left(close) : inside).word(1, str(":"));
    }
    if (address.is_empty())
        return;
    websocket_click_to_dial(c.account_id, address, text_param(params, "to"));
}

void action_blind_transfer(tcp_connection& c, const json_value& params)
{
    const int call = call_of_id(text_param(params, "id"));
    if (user_has_leg_in_call(call, c.account_id, c.domain_id))
        websocket_transfer(c.account_id, primary_call_id(call), str(), text_param(params, "to"));
}

void action_blind_transfer2(tcp_connection& c, const json_value& params)
{
    const str id = text_param(params, "id");
    const int leg = leg_of_call_id(id);
    const int call = leg != 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : 0;
    if (user_has_leg_in_call(call, c.account_id, c.domain_id))
        websocket_transfer(c.account_id, id, str(), text_param(params, "to"));
}

void action_hold_call(tcp_connection& c, const json_value& params)
{
    const int call = call_of_id(text_param(params, "id"));
    if (user_has_leg_in_call(call, c.account_id, c.domain_id))
        toggle_hold_notify(c.account_id, primary_call_id(call));
}

void action_att_transfer(tcp_connection& c, const json_value& params)
{
    const int leg1 = leg_of_call_id(text_param(params, "id"));
    const int leg2 = leg_of_call_id(text_param(params, "id2"));
    if (leg1 == 0 || leg2 == 0)
        return;
    const int call1 = tbl_legs.get(leg1, col::legs::ref).to_int();
    const int call2 = tbl_legs.get(leg2, col::legs::ref).to_int();
    if (user_has_leg_in_call(call1, c.account_id, c.domain_id) && user_has_leg_in_call(call2, c.account_id, c.domain_id))
        perform_attended_transfer(call1, leg1, call2, leg2, str(), 0);
}

void action_accept_call(tcp_connection& c, const json_value& params)
{
    const str id = text_param(params, "id");
    const int call = id.to_int();
    if (!is_admin_session(c) && !call_in_domain(is_domain_admin_session(c), call, c.domain_id) &&
        !user_has_leg_in_call(call, c.account_id, c.domain_id))
        return;
    int leg = call > 0 ? tbl_cobjs.get(call, col::cobjs::leg).to_int() : 0;
    int owner = 0;
    if (leg != 0) {
        owner = tbl_legs.get(leg, col::legs::ref).to_int();
    } else {
        leg = leg_of_call_id(id);
        owner = leg != 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : 0;
    }
    if (owner == 0)
        return;
    const int ringing = find_other_active_leg(owner, leg);
    if (ringing != 0)
        send_notify_talk(tbl_legs.get(ringing, col::legs::id), str("talk"));
}

void action_clear_call(tcp_connection& c, const json_value& params)
{
    const str id = text_param(params, "id");
    const int leg = leg_of_call_id(id);
    int call = id.to_int();
    if (leg != 0) {
        if (tbl_legs.get(leg, col::legs::state).equals("terminated")) {
            PBX_LOG_DOMAIN(fac_webserver, 3, c.domain_id, "Leg %s was already terminated", format_arg_str(id));
            return;
        }
        call = tbl_legs.get(leg, col::legs::ref).to_int();
    }
    if (call <= 0)
        return;
    const bool admin = is_admin_session(c) || call_in_domain(is_domain_admin_session(c), call, c.domain_id);
    const str login_name = session_value(c, "login_name");
    const str address = session_value(c, "ip");
    if (!admin && !user_has_leg_in_call(call, c.account_id, c.domain_id)) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "No permission to clear call from user %s (%s)",
                       format_arg_str(login_name), format_arg_str(address));
        return;
    }
    PBX_LOG_DOMAIN(fac_webserver, 6, c.domain_id, "Request to delete call from %s (%s)", format_arg_str(login_name),
                   format_arg_str(address));
    call_object_hangup_event(call);
    // An unanswered call of this browser phone ends through its own CANCEL.
    if (text_param(params, "connected").equals("false")) {
        const str primary = primary_call_id(call);
        auto it = c.webrtc_calls.find(primary);
        if (it == c.webrtc_calls.end())
            return;
        webrtc_send_cancel(it->second, c);
        it->second.clear();
        PBX_LOG(fac_sip, 5, "Erase WebRTC clear-call %s", format_arg_str(primary));
        c.webrtc_calls.erase(it);
    }
    if (admin)
        hangup_call(call, 600, str("Administrative"), true);
    else
        hangup_call(call, 486, str("Busy Here"), false);
}

void action_rec_call(tcp_connection& c, const json_value& params)
{
    const int leg = leg_of_call_id(text_param(params, "id"));
    if (leg == 0)
        return;
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    const str startstop = text_param(params, "startstop");
    if (user_has_leg_in_call(call, c.account_id, c.domain_id) && (startstop.equals("on") || startstop.equals("off")))
        handle_record_request(tbl_legs.get(leg, col::legs::id), startstop);
}

void action_mute(tcp_connection& c, const json_value& params)
{
    if (c.account_id == 0)
        return;
    const bool muted = json_get_bool(params, str("muted"));
    for (int leg : tbl_legs.find_all(col::legs::ext, number_text(c.account_id))) {
        const int call = tbl_legs.get(leg, col::legs::ref).to_int();
        if (!tbl_cobjs.get(call, col::cobjs::type).equals("conference"))
            continue;
        const str port = tbl_legs.get(leg, col::legs::id);
        PBX_LOG_DOMAIN(fac_app, 8, c.domain_id, muted ? "Mute the leg %s" : "Unmute the leg %s", format_arg_str(port));
        mute_call(port, muted, c.account_id);
    }
}

void action_add_to_crm(tcp_connection& c, const json_value& params)
{
    const int call = text_param(params, "id").to_int();
    if (!user_has_leg_in_call(call, c.account_id, c.domain_id))
        return;
    const str direction =
        tbl_cobjs.get(call, col::cobjs::from) == get_account_name_addr(c.account_id) ? str("Outbound") : str("Inbound");
    // The call keeps its talk time in milliseconds; the CRM files the
    // call's duration in whole seconds.
    const str duration(int(tbl_cobjs.get(call, col::cobjs::dt).to_int64() / 1000), 0);
    ctrl_run_mutex.must_own("process_websocket_command", 2);
    const str key = format("%d:%d", format_arg_int(c.domain_id), format_arg_int(c.account_id));
    // A set-up link lends its session to a copy; the login and the filing go
    // on with what crm_login took.
    const crm_object& entry = crm_links[key];
    crm_object link = entry.set_up ? entry : crm_object();
    link.key = key;
    crm_login(link, number_text(c.domain_id), number_text(c.account_id),
              get_account_setting(c.account_id, "crm_username"),
              get_account_setting(c.account_id, "crm_password"),
              get_account_setting(c.account_id, "crm_address"), text_param(params, "sub"),
              text_param(params, "des"), direction, duration, str(), false, str("sf"));
}
