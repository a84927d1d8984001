#include "web/rest/login_tokens.h"

#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/registrar/registration_seams.h"
#include "system/resource_usage.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_session.h"

namespace {

never_destroyed<std::map<str, login_token>> tokens_storage;

void answer(tcp_connection& c, const str& body)
{
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), body);
}

} // namespace

std::map<str, login_token>& authorized_tokens = tokens_storage.value;

void expire_login_token(const str& token)
{
    resource_usage_scope scope("Auth token expired");
    authorized_tokens.erase(token);
}

void issue_login_token(tcp_connection& c, const json_value& request)
{
    if (!check_system_admin(c)) {
        answer(c, str("false"));
        return;
    }
    const int domain = find_domain(json_get_string(request, str("domain")));
    const int account = domain != 0 ? find_account(domain, json_get_string(request, str("username"))) : 0;
    const str domain_text = domain != 0 ? str(domain, 0) : str();
    login_token fields;
    if (json_has_bool(request, str("admin")) && json_get_bool(request, str("admin"))) {
        // A token for the main administrator is the main administrator's
        // to hand out: a system-level administrator cannot raise itself.
        if (!check_system_admin_strict(c, false)) {
            answer(c, str("false"));
            return;
        }
        fields.kind = str("admin");
        fields.domain = domain_text;
        fields.login_domain = domain_text;
    } else if (account != 0) {
        fields.kind = str("user");
        fields.account = str(account, 0);
        fields.login_account = str(account, 0);
        fields.domain = domain_text;
        fields.login_domain = domain_text;
        update_last_call_time(account);
    } else if (!json_has_string(request, str("username")) && domain != 0) {
        fields.kind = str("domain");
        fields.domain = domain_text;
        fields.login_domain = domain_text;
    } else {
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return;
    }
    const str token = random_id(20);
    login_token& entry = authorized_tokens[token];
    entry.kind = fields.kind;
    entry.account = fields.account;
    entry.domain = fields.domain;
    entry.login_account = fields.login_account;
    entry.login_domain = fields.login_domain;
    entry.expiry.callback(job_queue, int64_t(login_token_seconds) * 1000000000,
                          callback_argument(expire_login_token, token));
    answer(c, format("%j", format_arg_str(token)));
}

void redeem_login_token(tcp_connection& c, const str& token)
{
    auto it = authorized_tokens.find(token);
    if (token.is_empty() || it == authorized_tokens.end()) {
        count_login_failure(c);
        answer(c, str("false"));
        return;
    }
    web_session s;
    s.reset();
    const login_token& t = it->second;
    s.level = t.kind.equals("admin") ? web_level_administrator
                                     : t.kind.equals("domain") ? web_level_domain : web_level_user;
    s.value(str("id")) = t.account;
    s.value(str("domain")) = t.domain;
    s.value(str("login_id")) = t.login_account;
    s.value(str("login_domain")) = t.login_domain;
    switch (s.level) {
    case web_level_user:
        s.value(str("lang")) = get_web_language(t.account.to_int());
        break;
    case web_level_domain:
        s.value(str("lang")) = get_domain_web_language(t.domain.to_int());
        break;
    case web_level_administrator:
        s.value(str("lang")) = get_system_web_language();
        break;
    default:
        PBX_LOG(fac_webserver, 1, "Login token of unknown kind %s", format_arg_str(t.kind));
        authorized_tokens.erase(it);
        answer(c, str("false"));
        return;
    }
    authorized_tokens.erase(it);
    // The session gets its expiry timer at once: one that is never used
    // again must not stay for the life of the process.
    start_web_session(c, s);
    answer(c, str("true"));
}
