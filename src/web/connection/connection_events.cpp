#include "web/connection/connection_events.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/tunnel_client.h"
#include "pbx/presence/web_presence.h"
#include "pbx/registrar/registrar_requests.h"
#include "server/app_wakeup.h"
#include "net/sip/name_addr.h"
#include "web/http/http_auth.h"
#include "web/rest_sip.h"
#include "web/rest_users/notify_app_cache.h"

void forget_removed_connection(int64_t id)
{
    notify_app_forget_connection(id);
    rest_sip_forget_connection(id);
}

void end_connection_account(int64_t id, int account, int domain)
{
    post_user_state_event(account, domain);
    if (account != 0)
        set_user_call_subscription(domain, account, id, false);
}

void end_browser_registration(const str& call_id, int account, const str& line)
{
    const int row = tbl_registrations.find_first(col::registrations::callid, call_id);
    if (row == 0)
        return;
    const name_addr contact(tbl_registrations.get(row, col::registrations::contact));
    // Only the connection account's own registration: a push token as
    // Call-ID could name another account's row. And only while it is still
    // this connection's: an app whose socket dropped registers again with
    // the same token over a new connection, and the old one's end comes
    // later.
    if (contact.get_uri().get_param(str("wrtc")).equals("true") &&
        contact.get_uri().get_param(str("line")) == line &&
        tbl_registrations.get(row, col::registrations::tuser).to_int() == account)
        delete_registration_by_callid(call_id);
}

str connection_server_stats_json()
{
    return format("{\"tunnel_map\":%d,\"fcm_calls\":%d,\"challenges\":%d}", format_arg_int(int(tunnelled_connections.size())),
                  format_arg_int(int(fcm_calls.size())), format_arg_int(int(http_challenges.size())));
}
