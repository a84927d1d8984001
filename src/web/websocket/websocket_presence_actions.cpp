// The presence and call-list actions of the WebSocket channel: a user page
// asks for the states of its colleagues and for live call lists; presence
// and the queues keep the subscriptions by connection id and push the lists.
#include <vector>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_calls_watch.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/domain/domain_state.h"
#include "pbx/account/permissions.h"
#include "pbx/presence/web_presence.h"
#include "net/connection/browser_clients.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "pbx/registrar/registrar_contacts.h"
#include "services/provisioning/ringtones.h"
#include "web/rest/rest_access.h"
#include "web/websocket/websocket_actions.h"
#include "net/connection/websocket_frame.h"

namespace {

// The extensions of the domain that the array member names, in order.
std::vector<int> named_extensions(const json_value& params, const char* member, int domain)
{
    std::vector<int> out;
    for (const json_value& item : json_get_array(params, str(member)).array()) {
        if (item.kind != json_string)
            continue;
        const int account = find_account(domain, item.text);
        if (account != 0 && is_extension(account))
            out.push_back(account);
    }
    return out;
}

} // namespace

void action_get_users(tcp_connection& c, const json_value&)
{
    if (is_user_session(c))
        websocket_send(c, 1, domain_state_report(c.account_id, false, false, true, true));
}

void action_blf(tcp_connection& c, const json_value& params)
{
    if (json_has_array(params, str("sub")))
        set_blf_subscription(c.id, c.domain_id, c.account_id, named_extensions(params, "sub", c.domain_id), false);
    if (json_has_array(params, str("add")))
        set_blf_subscription(c.id, c.domain_id, c.account_id, named_extensions(params, "add", c.domain_id), true);
}

void action_user_calls(tcp_connection& c, const json_value& params)
{
    const bool subscribe = json_get_bool(params, str("subscribe"));
    const int user = find_account(c.domain_id, json_get_string(params, str("user")));
    if (user == 0)
        return;
    if (is_acd(user) && check_acd_access(c, c.account_id, user))
        subscribe_acd_calls(user, c.id, subscribe);
    else if (is_extension(user) && check_usage_permission(c.account_id, user, str("viewcalls")))
        set_user_call_subscription(c.domain_id, user, c.id, subscribe);
}

void action_own_calls(tcp_connection& c, const json_value& params)
{
    if (check_account_access(c, c.account_id))
        set_user_call_subscription(c.domain_id, c.account_id, c.id, json_get_bool(params, str("subscribe")));
}

void action_orbit_calls(tcp_connection& c, const json_value& params)
{
    if (!check_account_access(c, c.account_id))
        return;
    const bool subscribe = json_get_bool(params, str("subscribe"));
    for (int orbit : find_enabled_accounts_2col(col::users::domain, format("%d", format_arg_int(c.domain_id)),
                                                col::users::type, str("orbits")))
        if (can_monitor_account(orbit, c.account_id))
            set_user_call_subscription(c.domain_id, orbit, c.id, subscribe);
}

void action_domain_calls(tcp_connection& c, const json_value& params)
{
    if (!check_domain_admin(c, c.domain_id) && !has_permission(c.account_id, str("viewcalls")))
        return;
    set_domain_call_subscription(c.domain_id, c.id, json_get_bool(params, str("subscribe")));
    schedule_call_state_event(c.domain_id);
}

void action_system_calls(tcp_connection& c, const json_value& params)
{
    if (!check_system_admin(c))
        return;
    const bool subscribe = json_get_bool(params, str("subscribe"));
    set_system_call_subscription(c.id, subscribe);
    if (subscribe)
        send_system_call_state();
}

void action_ringtones(tcp_connection& c, const json_value&)
{
    std::vector<str> names;
    for (const str& name : ringtone_vendor_names(str("Tarvu-WebRTC.*")))
        names.push_back(format("%j", format_arg_str(name)));
    const str text = format("{\"ringtones\":%j}", format_arg_json_list(names));
    // Connections without an account are reached too, as the account id 0
    // names them.
    for (auto& [id, connection] : connection_map)
        if (connection.kind == connection_websocket && !connection.ws_closing && connection.account_id == c.account_id)
            websocket_send(connection, 1, text);
}
