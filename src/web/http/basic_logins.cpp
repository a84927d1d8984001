#include "web/http/basic_logins.h"

#include "web/rest/rest_session.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/change_log.h"
#include "pbx/locale/locale.h"
#include "pbx/registrar/registration_seams.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "web/control_call_recording.h"
#include "net/dictionary.h"
#include "web/http/http_auth.h"
#include "web/http/request_helpers.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "web/rest/rest_access.h"
#include "web/rest/web_logins.h"
#include "web/rest_users/user_settings.h"
#include "net/http_headers.h"

namespace {

constexpr int http_list = 3;

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

bool has_param(const tcp_connection& c, const char* name)
{
    return c.params.count(str(name)) != 0;
}

} // namespace

bool basic_login_may_set(const str& column)
{
    for (const char* kept : {"domain", "type", "name", "alias", "aliases", "id", "disabled", "permissions"})
        if (column.equals(kept))
            return false;
    return !tbl_users.is_encrypted(column) && !tbl_extensions.is_encrypted(column);
}

void basic_login_request(tcp_connection& c, const str& path)
{
    const str trim_set(" \t\r\n");
    str credentials = c.headers.get_header(str("Authorization"), ':', trim_set);
    if (credentials.is_empty() && !param(c, "authorization").is_empty())
        credentials = str("Basic ") + param(c, "authorization");
    int account = 0, domain = 0;
    bool device = false;
    bool accepted = !credentials.is_empty() && check_http_authorization(c, str(), credentials, account, domain, device) &&
                    account != 0;
    // A domain's provisioning password is for phones: it opens no user's
    // session. Only a device's own credentials or the user's web password do.
    if (accepted && !device) {
        const http_basic_credentials b = http_read_basic(credentials, {});
        const str web_pass = get_account_setting(account, "web_pass");
        accepted = b.has_colon && !web_pass.is_empty() && secrets_equal(b.password, web_pass);
    }
    if (!accepted) {
        send_auth_challenge(c, ctrl_read_registry(setting::app_product), get_dos_score(c.host), false);
        return;
    }
    const str id = random_id(20);
    c.set_session(id);
    update_last_call_time(account);
    web_session s;
    s.level = web_level_user;
    s.value(str("lang")) = restrict_web_language(get_web_language(account));
    s.value(str("id")) = str(account, 0);
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_id")) = str(account, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("login_name")) = get_account_address(account);
    s.value(str("ipadr")) = ip_to_string(c.socket.get_peer_address().ip, true);
    c.account_id = account;
    c.domain_id = domain;
    // No expiry timer: the session ends with this request.
    web_session& stored = web_sessions[id] = s;
    int slashes = 0;
    const str target = c.headers.word(1, str(" \r\n"));
    while (slashes < target.length() && target.at(slashes) == '/')
        slashes++;
    stored.value(str("filename")) = target.substr_from(slashes);
    stored.value(str("host")) = c.host;
    stored.value(str("http_host")) = c.headers.get_header(str("Host"), ':', trim_set);
    stored.value(str("scheme")) = str(c.is_tls ? "https://" : "http://");
    stored.value(str("user")) = str(account, 0);
    stored.request_params = c.params;
    const str name = param(c, "name");
    if (!name.is_empty()) {
        // The user acts for itself: past the columns no Basic login sets,
        // the rules of its own settings hold (no credit, no histories ...).
        str fault;
        if (!basic_login_may_set(name)) {
            PBX_LOG(fac_webserver, 4, "Basic login of %s may not set the parameter %s",
                    format_arg_str(get_account_address(account)), format_arg_str(name));
        } else if (!(fault = user_own_setting_refusal(domain, account, name, param(c, "value"))).is_empty()) {
            PBX_LOG(fac_webserver, 4, "Basic login of %s: the parameter %s is not changed: %s",
                    format_arg_str(get_account_address(account)), format_arg_str(name), format_arg_str(fault));
        } else {
            log_account_change(account, stored.values,
                               format("Set parameter %s to %s", format_arg_str(name), format_arg_str(param(c, "value"))));
            set_account_setting(account, name, param(c, "value"));
        }
    }
    if (!param(c, "rec").is_empty())
        control_call_recording(account, param(c, "rec"));
    serve_web_file(c, path, str(), 0, 0);
    web_sessions.erase(id);
    c.set_session(str());
}

bool link_login_request(tcp_connection& c, const str& path)
{
    const str password = param(c, "password");
    int row = 0;
    login_account named;
    // An empty stored password never matches, and the password is compared
    // in constant time.
    for (int candidate : tbl_admins.find_all_2col(col::admins::name, param(c, "username"), col::admins::domain, str())) {
        if (!named.named())
            named = login_account::admin(candidate);
        const str stored = tbl_admins.get(candidate, col::admins::password);
        if (!stored.is_empty() && secrets_equal(stored, password)) {
            row = candidate;
            break;
        }
    }
    if (row != 0 && login_locked(login_account::admin(row)))
        return false;
    const int domain = find_domain(c.host);
    if (row == 0 || domain == 0 || !client_address_allowed(c, tbl_admins.get(row, col::admins::adr))) {
        // Only a wrong password is a failed login.
        if (row == 0)
            count_login_failure(c, named);
        return false;
    }
    login_succeeded(login_account::admin(row));
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, http_list,
                      ctrl_read_registry(setting::session_timeout).to_int(),
                      str("HTTP ") + tbl_admins.get(row, col::admins::name));
    const int account = has_param(c, "user") ? find_account(domain, param(c, "user")) : 0;
    web_session s;
    const str id = random_id(20);
    c.session_id = id;
    s.value(str("reg_link")) = param(c, "page");
    const str language = has_param(c, "lang") ? param(c, "lang") : str("en");
    const str page = setup_admin_session(c, s, language, row);
    s.value(str("id")) = account != 0 ? str(account, 0) : str();
    s.value(str("login_id")) = s.value(str("id"));
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("login_name")) = format("[%s@%s]", format_arg_str(tbl_admins.get(row, col::admins::name)),
                                        format_arg_str(get_domain_name(domain)));
    s.value(str("ipadr")) = ip_to_string(peer.ip, true);
    s.value(str("ip")) = peer.to_string();
    add_web_session(c, s, id);
    record_web_login(c, s, true);
    c.cookies.push_back(session_cookie(c, id));
    const str modified = get_if_modified_since(c.headers);
    c.params.clear();
    serve_web_file(c, page.is_empty() ? path : page, modified, 0, 0);
    return true;
}
