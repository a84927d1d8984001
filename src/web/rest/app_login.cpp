#include "web/rest/app_login.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registration_seams.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "system/startup_state.h"
#include "web/http/request_helpers.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_router.h"
#include "web/rest/rest_session.h"
#include "web/rest/web_logins.h"

namespace {

const str blanks(" \t\r\n");

void log_line(int level, int domain, const str& text)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, domain, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, str());
}

bool sms_available(int domain)
{
    const str enabled = tbl_domains.get(domain, col::domains::sms_enabled);
    if (enabled.equals("domain") && !tbl_domains.get(domain, col::domains::sms_provider).is_empty())
        return true;
    if (ctrl_read_registry(setting::sms_provider).is_empty())
        return false;
    if (enabled.equals("true"))
        return true;
    return enabled.is_empty() && ctrl_read_registry(setting::sms_default_enabled).equals("true");
}

// The live session of the app, when it belongs to the account.
bool reuse_app_session(tcp_connection& c, const str& app_session, int account)
{
    auto it = web_sessions.find(app_session);
    if (app_session.is_empty() || it == web_sessions.end())
        return false;
    auto owner = it->second.values.find(str("login_id"));
    if (owner == it->second.values.end() || owner->second.to_int() != account)
        return false;
    c.set_session(app_session);
    refresh_web_session(c);
    const str cookie = c.headers.get_header(str("Cookie"), ':', blanks);
    str sent;
    for (int i = 0;; i++) {
        const str item = cookie.field(i, ';').trim(blanks);
        if (item.is_empty())
            break;
        const int equals = item.find_char('=');
        if (equals > 0 && item.left(equals).trim(blanks).equals("session"))
            sent = item.substr_from(equals + 1).trim(blanks);
    }
    if (!sent.equals(app_session)) {
        log_line(6, 0, format("Set session cookie to %s", format_arg_str(secret_fingerprint(app_session))));
        c.cookies.push_back(session_cookie(c, app_session));
    }
    return true;
}

} // namespace

str data_file_build()
{
    static str build;
    if (build.is_empty()) {
        const str digest = md5_digest(read_file(get_data_file_path(), true));
        build = hex_encode(digest.left(4), false);
    }
    return build;
}

str login_app(tcp_connection& c, const str& app_session, const str& login, const str& hash)
{
    int separators = 0;
    for (int i = 0; i < login.length(); i++)
        if (login.data()[i] == '@')
            separators++;
    if (separators != 1) {
        log_line(5, 0, format("Expecting username@domain in %s", format_arg_str(login)));
        return str("false");
    }
    const int at = login.find_char('@');
    const str user = login.left(at);
    const str domain_name = login.substr_from(at + 1);
    const int domain = find_domain(domain_name);
    if (domain == 0) {
        log_line(5, 0, format("Tenant %s not found", format_arg_str(domain_name)));
        return str("false");
    }
    const int account = find_account(domain, user);
    if (account == 0 || !is_extension(account)) {
        log_line(8, domain, format("Account %s is not an extension", format_arg_str(user)));
        return str("false");
    }
    if (!has_permission(account, str("app"))) {
        log_line(5, 0, format("Extension %s has no permission to use the app", format_arg_str(user)));
        return str("false");
    }
    const str app_pass = get_account_setting(account, "app_pass");
    const str web_pass = get_account_setting(account, "web_pass");
    const bool app_holds = !app_pass.is_empty() && secrets_equal(app_pass, hash);
    const bool web_holds = !web_pass.is_empty() && secrets_equal(md5_hex(web_pass), hash);
    if (!app_holds && !web_holds) {
        log_line(8, 0, format("Password does not match for extension %s", format_arg_str(user)));
        count_login_failure(c, login_account::user(account));
        return str("false");
    }
    // The right password of a locked account, or one whose second factor
    // is pending, opens nothing but is no failed login.
    if (login_locked(login_account::user(account)) || (!app_holds && !check_second_factor(account, str()))) {
        log_line(8, 0, format("Login of extension %s refused", format_arg_str(user)));
        return str("false");
    }
    login_succeeded(login_account::user(account));
    if (!reuse_app_session(c, app_session, account)) {
        web_session s;
        s.reset();
        fill_user_session(c, s, account);
        trust_rest_peer(c, get_account_address(account));
        record_web_login(c, s, true);
        update_last_call_time(account);
        const str id = start_web_session(c, s);
        log_line(8, 0, format("Set session cookie to %s", format_arg_str(secret_fingerprint(id))));
    }
    const int64_t span = 86400;
    int messages = 0;
    for (int row : tbl_messages.find_all_2col(col::messages::user, str(account, 0), col::messages::type, str("vmail")))
        if (tbl_messages.get(row, col::messages::new_).equals("true"))
            messages++;
    const int chats = tbl_chist.count_2col(col::chist::l, str(account, 0), col::chist::r, str("true"));
    const str branding = ctrl_read_registry(setting::app_icon);
    const str emergency = ctrl_read_registry(setting::native911).equals("false")
                              ? str()
                              : tbl_domains.get(domain, col::domains::e911);
    return format("{\"missed\":%d,\"missedspan\":%d,\"messages\":%d,\"chats\":%d,\"sms\":%s,\"session\":%j,"
                  "\"name\":%j,\"number\":%j,\"duration\":%d,\"maxring\":%d,\"build\":%j,\"version\":\"%s\","
                  "\"country\":%j,\"area\":%j,\"emergency\":%j%s}",
                  format_arg_int(count_missed_calls(account, domain, span)), format_arg_int(int(span)),
                  format_arg_int(messages), format_arg_int(chats),
                  format_arg_str(str(sms_available(c.domain_id) ? "true" : "false")),
                  format_arg_str(c.session_id), format_arg_str(get_account_name_addr(account)),
                  format_arg_str(get_account_name(account)),
                  format_arg_int(ctrl_read_registry(setting::session_timeout).to_int()),
                  format_arg_int(ctrl_read_registry(setting::max_ring_duration).to_int()),
                  format_arg_str(data_file_build()), format_arg_cstr(pbx_version),
                  format_arg_str(tbl_domains.get(domain, col::domains::country_code)),
                  format_arg_str(tbl_domains.get(domain, col::domains::area_code)), format_arg_str(emergency),
                  format_arg_str(branding.is_empty() ? str()
                                                     : format(",\"branding\":%j", format_arg_str(branding))));
}
