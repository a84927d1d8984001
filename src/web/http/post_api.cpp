#include "web/http/post_api.h"

#include "core/format.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/later_branches.h"
#include "web/http/request_scoring.h"
#include "web/rest/rest_access.h"

namespace {

constexpr int http_list = 3;

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

} // namespace

void post_htm_request(tcp_connection& c, const str&, const str&)
{
    const str stored = ctrl_read_registry(setting::pw_pass);
    const str user = ctrl_read_registry(setting::pw_user);
    const str file = param(c, "file");
    const bool named = !user.is_empty() && secrets_equal(param(c, "user"), user);
    const bool holds = named && !stored.is_empty() && secrets_equal(md5_hex(param(c, "pass")), stored.to_lower());
    const bool accepted = holds && !file.is_empty() && client_address_allowed(c, ctrl_read_registry(setting::pw_adr)) &&
                          !login_locked(login_account::system_admin(), c.socket.get_peer_address());
    if (!accepted) {
        // A refused post with a wrong password is a failed administrator
        // login.
        if (!holds)
            count_login_failure(c, named ? login_account::system_admin() : login_account());
        send_error_page(c, str("404 Not Found"),
                        str("Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to "
                            "specify which file to fetch"),
                        str());
        return;
    }
    login_succeeded(login_account::system_admin());
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, http_list,
                      ctrl_read_registry(setting::session_timeout).to_int(), str("HTTP post.htm"));
    web_session s;
    s.level = web_level_administrator;
    s.value(str("type")) = str("admin");
    s.value(str("ip")) = ip_to_string(peer.ip, true);
    const int domain = find_domain(param(c, "domain"));
    if (domain != 0) {
        s.value(str("domain")) = str(domain, 0);
        s.value(str("login_domain")) = str(domain, 0);
        s.value(str("login_name")) = format("[%s]", format_arg_str(user));
        c.domain_id = domain;
        const str account_name = param(c, "account");
        const int account = account_name.is_empty() ? 0 : find_account(domain, account_name);
        if (account != 0) {
            s.value(str("id")) = str(account, 0);
            s.value(str("login_id")) = str(account, 0);
            s.value(str("name")) = str(account, 0);
            c.account_id = account;
        }
    }
    s.value(str("lang")) = restrict_web_language(get_system_web_language());
    const str id = random_id(20);
    web_sessions[id] = s;
    c.set_session(id);
    if (domain == 0)
        c.domain_id = 0;
    post_file(c, file);
    web_sessions.erase(id);
    c.set_session(str());
}
