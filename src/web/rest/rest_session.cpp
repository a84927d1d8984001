#include "web/rest/rest_session.h"

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registration_seams.h"
#include "net/sip/host_port.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "net/dictionary.h"
#include "web/http/http_response.h"
#include "web/rest/app_login.h"
#include "web/rest/identity_sign_in.h"
#include "web/rest/login_tokens.h"
#include "web/rest/password_reset.h"
#include "web/rest/rest_access.h"
#include "web/rest/second_factor.h"
#include "web/rest/session_info.h"
#include "web/rest/web_logins.h"

namespace {

const str blanks(" \t\r\n");

void answer(tcp_connection& c, const str& body)
{
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), body);
}

void log_webserver_domain(int domain, int level, const str& text)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, domain, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, str());
}

// The host without port and brackets.
str host_name(const str& host)
{
    if (!host.is_empty() && host.data()[0] == '[') {
        const int close = host.find_char(']');
        return close > 0 ? host.substr(1, close - 1) : host.substr_from(1);
    }
    const int colon = host.find_char(':');
    return colon >= 0 ? host.left(colon) : host;
}

// Splits at "@" (a run counts once): the user part and the domain part,
// both trimmed and lower-cased.
void split_login(const str& login, str& user, str& domain_part)
{
    user = login.field(0, '@').trim(blanks).to_lower();
    domain_part = login.field(1, '@').trim(blanks).to_lower();
}

bool session_has_domain_access(const web_session& s, int domain)
{
    if (is_admin_level(s.level))
        return true;
    auto it = s.values.find(str("domain"));
    return s.level == web_level_domain && it != s.values.end() && it->second.to_int() == domain;
}

// "id": the viewed account, inside the connection's domain.
bool switch_account(tcp_connection& c, const str& value)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end() || !session_has_domain_access(it->second, c.domain_id))
        return false;
    if (value.is_empty()) {
        it->second.value(str("id")) = str();
        c.account_id = 0;
        return true;
    }
    const int account = find_account(c.domain_id, value);
    if (account == 0)
        return false;
    it->second.value(str("id")) = str(account, 0);
    c.account_id = account;
    return true;
}

// "domain": the viewed domain, for administrators.
bool switch_domain(tcp_connection& c, const str& value)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end() || !is_admin_level(it->second.level))
        return false;
    web_session& s = it->second;
    if (value.is_empty()) {
        s.value(str("domain")) = str();
        s.value(str("id")) = str();
        c.domain_id = 0;
        c.account_id = 0;
        return true;
    }
    const int target = find_domain(value);
    if (target == 0 || !tbl_domains.row_exists(target) || s.value(str("domain")).to_int() == target)
        return false;
    if (tbl_domains.get(target, col::domains::visible).equals("false") && !check_system_admin_strict(c, false))
        return false;
    s.value(str("domain")) = str(target, 0);
    s.value(str("id")) = str();
    c.domain_id = target;
    c.account_id = 0;
    return true;
}

void logout(tcp_connection& c)
{
    remove_web_session(c.session_id);
    c.set_session(str());
    answer(c, str("{}"));
}

// The "auth" action: an app login when the body names the app's session,
// else the password login.
void auth_action(tcp_connection& c, const json_value& request, const str& value, const str& host)
{
    std::vector<str> fields;
    int start = 0;
    for (int i = 0; i <= value.length(); i++)
        if (i == value.length() || value.data()[i] == ' ') {
            fields.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    if (fields.size() < 2) {
        answer(c, str("false"));
        return;
    }
    const str& login = fields[0];
    const str& hash = fields[1];
    str nonce, stored_start, lifetime;
    if (fields.size() >= 6 && fields[2].equals("true")) {
        nonce = fields[3];
        stored_start = fields[4];
        lifetime = fields[5];
    }
    if (json_has_string(request, str("session"))) {
        answer(c, login_app(c, json_get_string(request, str("session")), login, hash));
        return;
    }
    if (login.is_empty()) {
        answer(c, str("\"\""));
        return;
    }
    const str result = login_with_password(c, login, hash, json_get_string(request, str("secret")), host,
                                           !nonce.is_empty(), nonce, stored_start, lifetime);
    if (result.equals("true"))
        answer(c, format("%j", format_arg_str(c.session_id)));
    else if (result.equals("false"))
        answer(c, str("\"\""));
    else
        answer(c, format("{\"2fac\":%j}", format_arg_str(result)));
}

void unsupported(tcp_connection& c)
{
    log_webserver_domain(c.domain_id, 4, str("REST: Unsupported call for domain admins"));
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

// The stored-login form: an MD5 over the login, the web password and the
// nonce, start and lifetime that the client stored, valid until then.
bool stored_login_matches(int account, const str& login, const str& hash, const str& nonce, const str& start,
                          const str& lifetime)
{
    const str web_pass = get_account_setting(account, "web_pass");
    if (web_pass.is_empty() || nonce.is_empty())
        return false;
    const str digest = md5_hex(login + web_pass + nonce + start + lifetime);
    const int64_t until = start.to_int64() + lifetime.to_int64();
    return secrets_equal(digest, hash.to_lower()) && int64_t(time_ms::now().seconds()) < until;
}

// The temporary password of a reset: "<password> <expiry> reset".
bool temporary_password_matches(int account, const str& hash)
{
    const str recover = get_account_setting(account, "web_recover");
    const str password = recover.word(0, str(" "));
    const str expiry = recover.word(1, str(" "));
    if (!recover.word(2, str(" ")).equals("reset") || password.is_empty())
        return false;
    const int dot = expiry.find_char('.');
    const int64_t expiry_ms = (dot >= 0 ? expiry.left(dot) : expiry).to_int64() * 1000 +
                              (dot >= 0 ? expiry.substr_from(dot + 1).left(3).to_int64() : 0);
    return secrets_equal(md5_hex(password), hash) && int64_t(time_ms::now().value) < expiry_ms;
}

} // namespace

str session_cookie(const tcp_connection& c, const str& id)
{
    // A page of another site that logs in over the REST API (the CORS
    // answers allow it credentials) needs its cookie sent cross-site, which
    // browsers do only for SameSite=None with Secure, over HTTPS. Every
    // other login keeps its cookie to its own site.
    static const str blanks(" \t\r\n");
    const str origin = c.headers.get_header(str("Origin"), ':', blanks);
    bool cross_site = false;
    if (!origin.is_empty()) {
        const int scheme_end = origin.find(str("://"));
        const str origin_host = get_host_part(scheme_end >= 0 ? origin.substr_from(scheme_end + 3) : origin);
        cross_site = !origin_host.to_lower().equals(c.host.to_lower());
    }
    str cookie = str("session=") + id + str("; Path=/; HttpOnly");
    if (cross_site && c.is_tls)
        cookie.append("; SameSite=None");
    else
        cookie.append("; SameSite=Lax");
    if (c.is_tls)
        cookie.append("; Secure");
    return cookie;
}

str start_web_session(tcp_connection& c, web_session& session)
{
    const str id = random_id(20);
    add_web_session(c, session, id);
    c.cookies.push_back(session_cookie(c, id));
    return id;
}

str peer_text(const tcp_connection& c)
{
    return c.socket.get_peer_address().to_string();
}

void trust_rest_peer(tcp_connection& c, const str& name)
{
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, 3,
                      ctrl_read_registry(setting::session_timeout).to_int(), format("REST %s", format_arg_str(name)));
}

void fill_user_session(tcp_connection& c, web_session& s, int account)
{
    const int domain = get_account_domain(account);
    s.level = web_level_user;
    s.value(str("id")) = str(account, 0);
    s.value(str("login_id")) = str(account, 0);
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("login_name")) = get_account_address(account);
    s.value(str("ip")) = peer_text(c);
    s.value(str("lang")) = get_web_language(account);
}

bool is_language_code(const str& text)
{
    if (text.is_empty() || text.length() > 16)
        return false;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char b = text.bytes()[i];
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_'))
            return false;
    }
    return true;
}

str login_with_password(tcp_connection& c, const str& login, const str& hash, const str& secret, const str& host,
                        bool stored_login, const str& nonce, const str& start, const str& lifetime)
{
    web_session s;
    s.reset();
    const str ip = peer_text(c);
    // Whose password the login offered (a failure counts for it), and
    // whether the one whose password held is locked out.
    login_account named;
    bool locked = false;
    auto name_account = [&named](const login_account& account) {
        if (!named.named())
            named = account;
    };
    if (!login.is_empty() && login.equals(ctrl_read_registry(setting::pw_user)))
        name_account(login_account::system_admin());

    if (main_admin_credentials(c, login, hash) && !(locked = login_locked(login_account::system_admin(), c.socket.get_peer_address()))) {
        login_succeeded(login_account::system_admin());
        s.level = web_level_administrator;
        s.value(str("login_name")) = login;
        s.value(str("ip")) = ip;
        s.value(str("lang")) = get_system_web_language();
        trust_rest_peer(c, login);
        record_web_login(c, s, true);
    }
    if (s.level == web_level_login) {
        const int row = tbl_admins.find_first_2col(col::admins::name, login, col::admins::domain, str());
        const str password = row != 0 ? tbl_admins.get(row, col::admins::password) : str();
        if (row != 0)
            name_account(login_account::admin(row));
        if (row != 0 && !password.is_empty() && secrets_equal(md5_hex(password), hash) &&
            client_address_allowed(c, tbl_admins.get(row, col::admins::adr)) &&
            !(locked = login_locked(login_account::admin(row)))) {
            login_succeeded(login_account::admin(row));
            s.level = web_level_admin;
            bind_admin_session(s, row);
            s.value(str("login_name")) = login;
            s.value(str("ip")) = ip;
            s.value(str("lang")) = get_system_web_language();
            trust_rest_peer(c, tbl_admins.get(row, col::admins::name));
            record_web_login(c, s, true);
        }
    }
    str user, domain_part;
    split_login(login, user, domain_part);
    if (domain_part.is_empty())
        domain_part = host_name(host).to_lower();
    int domain = find_domain(domain_part);
    if (s.level == web_level_login && domain != 0 && tbl_domains.row_exists(domain)) {
        const int row = tbl_admins.find_first_2col(col::admins::name, user, col::admins::domain, str(domain, 0));
        const str password = row != 0 ? tbl_admins.get(row, col::admins::password) : str();
        if (row != 0)
            name_account(login_account::admin(row));
        if (row != 0 && !password.is_empty() && secrets_equal(md5_hex(password), hash) &&
            client_address_allowed(c, tbl_admins.get(row, col::admins::adr)) &&
            !(locked = login_locked(login_account::admin(row)))) {
            login_succeeded(login_account::admin(row));
            const str name = tbl_admins.get(row, col::admins::name);
            s.level = web_level_domain;
            bind_admin_session(s, row);
            s.value(str("domain")) = str(domain, 0);
            s.value(str("login_domain")) = str(domain, 0);
            s.value(str("login_admin")) = user;
            s.value(str("login_name")) =
                format("[%s@%s]", format_arg_str(name), format_arg_str(get_domain_name(domain)));
            s.value(str("ip")) = ip;
            s.value(str("lang")) = get_system_web_language();
            trust_rest_peer(c, name);
            record_web_login(c, s, true);
        }
    }
    int account = 0;
    if (s.level == web_level_login) {
        account = domain != 0 ? find_account(domain, user) : 0;
        if (account == 0) {
            account = find_account_by_email(login);
            if (account != 0)
                domain = get_account_domain(account);
        }
        if (account != 0 && (!is_extension(account) || !has_permission(account, str("web"))))
            account = 0;
    }
    if (account != 0) {
        const login_account user_account = login_account::user(account);
        name_account(user_account);
        bool success = false;
        if (stored_login) {
            success = stored_login_matches(account, login, hash, nonce, start, lifetime) &&
                      !(locked = login_locked(user_account)) && check_second_factor(account, secret);
        } else {
            const str app_pass = get_account_setting(account, "app_pass");
            const str web_pass = get_account_setting(account, "web_pass");
            if (!app_pass.is_empty() && (secrets_equal(app_pass, hash) || secrets_equal(md5_hex(app_pass), hash))) {
                success = !(locked = login_locked(user_account));
            } else if (!web_pass.is_empty() && secrets_equal(md5_hex(web_pass), hash)) {
                if ((locked = login_locked(user_account))) {
                    success = false;
                } else if (!check_second_factor(account, secret)) {
                    // The password was right: the client is asked for a
                    // code; a wrong code offered counts as a failure.
                    if (!secret.is_empty())
                        count_login_failure(c, user_account);
                    return list_second_factor_methods(account);
                } else {
                    success = true;
                }
            } else if (temporary_password_matches(account, hash) && !(locked = login_locked(user_account))) {
                log_webserver_domain(domain, 4, format("User %s logged in with temporary password",
                                                       format_arg_str(user)));
                set_account_setting(account, str("web_recover"), str("true"));
                success = true;
            }
        }
        if (success) {
            login_succeeded(user_account);
            fill_user_session(c, s, account);
            trust_rest_peer(c, get_account_address(account));
            record_web_login(c, s, true);
            update_last_call_time(account);
        }
    }
    if (s.level == web_level_login) {
        // A failed extension login is counted under the domain it named,
        // so that domain's administrators see it in their history.
        int failed_domain = 0;
        if (!login.equals(ctrl_read_registry(setting::pw_user)) && domain != 0 && tbl_domains.row_exists(domain))
            failed_domain = domain;
        log_webserver_domain(failed_domain, 4, format("Login failed for %s", format_arg_str(login)));
        s.value(str("login_name")) = login;
        s.value(str("ip")) = ip;
        s.value(str("login_domain")) = failed_domain ? str(failed_domain, 0) : str();
        record_web_login(c, s, false);
        // The right password of a locked account fails but is no guess.
        if (!locked)
            count_login_failure(c, named);
        return str("false");
    }
    start_web_session(c, s);
    return str("true");
}

void rest_system_session(tcp_connection& c, const str& method, const str& body, const str& host)
{
    if (method.equals("GET")) {
        answer_session_info(c, host);
        return;
    }
    if (method.equals("DELETE")) {
        logout(c);
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        unsupported(c);
        return;
    }
    const json_value request = json_request_body(body);
    const str name = json_get_string(request, str("name"));
    const str value = json_get_string(request, str("value"));
    if (name.equals("id")) {
        answer(c, str(switch_account(c, value) ? "true" : "false"));
    } else if (name.equals("domain")) {
        answer(c, str(switch_domain(c, value) ? "true" : "false"));
    } else if (name.equals("session")) {
        redeem_login_token(c, value);
    } else if (name.equals("lang")) {
        auto it = web_sessions.find(c.session_id);
        if (it == web_sessions.end() || !is_language_code(value)) {
            answer(c, str("false"));
        } else {
            it->second.value(str("lang")) = restrict_web_language(value);
            answer(c, str("true"));
        }
    } else if (name.equals("auth")) {
        auth_action(c, request, value, host);
    } else if (name.equals("reset")) {
        answer(c, str(start_password_reset(c, value, host) ? "true" : "false"));
    } else if (name.equals("2fac")) {
        const bool sent = send_second_factor_code(c, value, host, json_get_string(request, str("method")),
                                                  json_get_string(request, str("hash")));
        answer(c, str(sent ? "true" : "false"));
    } else if (name.equals("delete")) {
        logout(c);
    } else if (name.equals("3rd")) {
        issue_login_token(c, request);
    } else if (name.equals("google")) {
        start_identity_sign_in(c, value);
    } else {
        answer(c, str("false"));
    }
}
