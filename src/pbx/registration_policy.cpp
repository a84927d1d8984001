// Whether a new REGISTER or SUBSCRIBE dialog may go on, and against which
// credentials the server half authenticates it.
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"
#include "pbx/devices.h"
#include "pbx/registrar.h"
#include "pbx/registrar_requests.h"
#include "sip/name_addr.h"
#include "system/threads.h"
#include "web/connection/tcp_connection.h"
#include "web/rest_sip.h"

namespace {

// "rest:", "tcp:" or "tls:" and the id of a live WebSocket connection of
// the web interface logged in as the account: the browser phone's REGISTER
// is written by the channel itself, in the name of the connection's
// account. A SIP connection of the same id is no WebSocket and never passes.
bool is_logged_in_connection(const str& socket, int account, const str& call_id)
{
    const str kind = socket.field(0, ':');
    if (account == 0 || (kind != "rest" && kind != "tcp" && kind != "tls"))
        return false;
    const str id = socket.substr_from(kind.length() + 1);
    if (id.is_empty() || id.length() > 10 || !id.is_digits())
        return false;
    // A REST client's REGISTER is waived only for the request it posted in
    // the path's account's name; the connection itself gains nothing.
    if (kind == "rest")
        return rest_sip_register_waiver(id.to_int64(), account, call_id);
    const auto it = connection_map.find(id.to_int64());
    return it != connection_map.end() && it->second.kind == connection_websocket && it->second.account_id == account;
}

}  // namespace

void decide_register_policy(const register_check_record& check)
{
    registrar_requests_seen.policy_questions++;
    registrar_requests_seen.last_check = check;
    const name_addr from(check.from);
    const sip_uri& uri = from.get_uri();
    const int domain = find_domain(uri.get_host());
    const int account = domain ? find_account(domain, uri.get_user_or_number()) : 0;
    const registration_credentials none;
    if (is_logged_in_connection(check.connection, account, check.call_id)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "Allow registration without further authentication for %s",
                       format_arg_str(get_account_address(account)));
        note_policy_waiver(check.call_id, account);
        set_register_policy(true, domain, check, str(), str(), none, true);
        return;
    }
    if (account) {
        if (tbl_users.get(account, col::users::type) == "extensions") {
            credential_pairs credentials;
            get_account_credentials(account, uri.get_user_or_number(), credentials);
            set_register_policy(true, domain, check, get_account_setting(account, str("auth_adr")), uri.get_host(),
                                credentials, false);
        } else {
            // An account that cannot register (a hunt group, a mailbox) is
            // challenged like a missing one: nothing proves itself, and the
            // answers are those of a wrong password.
            credential_pairs unknowable;
            get_unknowable_credentials(uri.get_user_or_number(), unknowable);
            set_register_policy(true, domain, check, str(), uri.get_host(), unknowable, false);
        }
        return;
    }
    const str user = uri.get_user();
    if (is_dhcp_known_mac(user)) {
        note_policy_waiver(check.call_id, 0);
        set_register_policy(true, 0, check, str(), uri.get_host(), none, true);
        return;
    }
    // No such account: challenged like one that exists, against a password
    // nobody knows, so that the answers do not tell a scanner which
    // accounts exist. Should a digest ever pass, the registrar still finds
    // no account and refuses.
    credential_pairs unknowable;
    get_unknowable_credentials(uri.get_user_or_number(), unknowable);
    set_register_policy(true, domain, check, str(), uri.get_host(), unknowable, false);
}
