#include "web/http/login_form.h"

#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registration_seams.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_log.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/http_auth.h"
#include "web/http/http_response.h"
#include "web/http/name_tables.h"
#include "web/http/request_helpers.h"
#include "web/http/request_routing.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_router.h"
#include "web/rest/web_logins.h"

namespace {

str parameter(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

str up_to(const str& text, char separator)
{
    const int at = text.find_char(separator);
    return at >= 0 ? text.left(at) : text;
}

str after(const str& text, char separator)
{
    const int at = text.find_char(separator);
    return at >= 0 ? text.substr_from(at + 1) : str();
}

bool is_login_asset(const str& path, const str& first_segment)
{
    for (const char* page : {"welcome.htm", "pbx.js", "makecall.htm", "makecall.js"})
        if (path.equals(page))
            return true;
    for (const char* folder : {"img", "css", "js"})
        if (first_segment.equals(folder))
            return true;
    return false;
}

// The start page up to its first "_", and the "_".
str level_prefix(const char* start_page)
{
    return up_to(str(start_page), '_') + str("_");
}

// 127.0.0.1 or ::1 exactly: this machine's own client.
bool is_loopback(const ip_address& peer)
{
    const str& ip = peer.ip;
    if (ip.length() == 4)
        return static_cast<unsigned char>(ip.data()[0]) == 127 && ip.data()[1] == 0 && ip.data()[2] == 0 &&
               ip.data()[3] == 1;
    if (ip.length() == 16) {
        for (int i = 0; i < 15; i++)
            if (ip.data()[i] != 0)
                return false;
        return ip.data()[15] == 1;
    }
    return false;
}

void count_failure(tcp_connection& c, const login_account& account, bool& counted)
{
    count_login_failure(c, account);
    counted = true;
}

// The first account a login names is the one a failure counts for.
void name_account(login_account& named, const login_account& account)
{
    if (!named.named())
        named = account;
}

void trust_address(tcp_connection& c, const str& who)
{
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, 3,
                      ctrl_read_registry(setting::session_timeout).to_int(), str("HTTP ") + who);
}

} // namespace

void web_login_form(tcp_connection& c, const http_request_parts& parts, const str& session_id)
{
    if (is_login_asset(parts.path, parts.first_segment)) {
        serve_web_file(c, parts.path, get_if_modified_since(c.headers), 0, 0);
        c.set_session(str());
        return;
    }
    web_session& session = find_web_session(c);
    const str password = parameter(c, "login_password");
    str account_name = parameter(c, "login_account");
    const str language = parameter(c, "lang");
    const str extension = parameter(c, "login_extension");
    if (!extension.is_empty()) {
        str digits;
        for (int i = 0; i < account_name.length(); i++)
            if (account_name.data()[i] >= '0' && account_name.data()[i] <= '9')
                digits.append_char(account_name.data()[i]);
        const int alias = tbl_user_alias.find_first(col::user_alias::name, str("+1") + digits);
        const int account = alias == 0 ? 0 : tbl_user_alias.get(alias, col::user_alias::user).to_int();
        if (account != 0 && !tbl_users.get(account, col::users::disabled).equals("true"))
            account_name = extension + str("@") + get_domain_name(get_account_domain(account));
    }
    if (!parameter(c, "login").is_empty()) {
        session.value(str("login_password")) = password;
        session.value(str("login_account")) = account_name;
        for (const char* link : {"reg_link", "dom_link", "usr_link"})
            session.value(str(link)) = parameter(c, link);
    }
    session.value(str(web_names::admin_prefix_key)) = level_prefix(web_names::admin_index);
    session.value(str(web_names::domain_prefix_key)) = level_prefix(web_names::domain_index);
    session.value(str(web_names::user_prefix_key)) = level_prefix(web_names::user_index);

    const ip_address peer = c.socket.get_peer_address();
    const str address = ip_to_string(peer.ip, true);
    str path;
    bool counted = false;
    bool administrator = false;
    // Whose password the form offered, and whether its holder is locked
    // out: a correct password of a locked account fails without counting.
    login_account named;
    bool locked = false;

    // The system administrator. While no password is set, the empty
    // password opens the door from this machine only: that is how the first
    // password is set on a fresh installation.
    const str stored_digest = ctrl_read_registry(setting::pw_pass);
    const bool password_matches = stored_digest.is_empty()
                                      ? password.is_empty() && is_loopback(peer)
                                      : secrets_equal(stored_digest, md5_hex(password));
    if (!account_name.is_empty() && account_name == ctrl_read_registry(setting::pw_user))
        name_account(named, login_account::system_admin());
    if (password_matches && account_name == ctrl_read_registry(setting::pw_user) &&
        client_address_allowed(c, ctrl_read_registry(setting::pw_adr)) &&
        !(locked = login_locked(login_account::system_admin(), peer))) {
        login_succeeded(login_account::system_admin());
        path = setup_admin_session(c, session, language, 0);
        // The session id is a bearer secret: logs name it by fingerprint.
        const str session_print = secret_fingerprint(c.session_id);
        const str line = format("Administrator logged in from %s (session=%s)", format_arg_str(address),
                                format_arg_str(session_print));
        syslog_notice(line);
        PBX_LOG(fac_webserver, 0, "Administrator logged in from IP address %s, session %s", format_arg_str(address),
                format_arg_str(session_print));
        note_admin_login(c);
        session.value(str("ip")) = address;
        administrator = true;
    }
    if (!administrator) {
        // An administrator of "admins"; an empty stored password matches
        // nothing.
        const int row = tbl_admins.find_first_2col(col::admins::name, account_name, col::admins::domain, str());
        const str stored = row != 0 ? tbl_admins.get(row, col::admins::password) : str();
        if (row != 0)
            name_account(named, login_account::admin(row));
        if (row != 0 && !stored.is_empty() && secrets_equal(stored, password) &&
            client_address_allowed(c, tbl_admins.get(row, col::admins::adr)) &&
            !(locked = login_locked(login_account::admin(row)))) {
            login_succeeded(login_account::admin(row));
            path = setup_admin_session(c, session, language, row);
            const str line = format("Administrator %s logged in from %s (session=%s)", format_arg_str(account_name),
                                    format_arg_str(address), format_arg_str(secret_fingerprint(c.session_id)));
            syslog_notice(line);
            if (is_log_enabled(fac_webserver, 0))
                log_add_message_global(fac_webserver, 0, 0, line, str());
            note_admin_login(c);
            session.value(str("ip")) = address;
            administrator = true;
        }
    }
    if (!administrator) {
        const str full_name = normalize_login_name(account_name, c.host);
        const int domain = find_domain(after(full_name, '@'));
        const int row = domain == 0 ? 0
                                    : tbl_admins.find_first_2col(col::admins::name, up_to(full_name, '@'),
                                                                 col::admins::domain, str(domain, 0));
        if (domain != 0 && row != 0) {
            name_account(named, login_account::admin(row));
            const str stored = tbl_admins.get(row, col::admins::password);
            const bool credentials = !stored.is_empty() && secrets_equal(stored, password) &&
                                     client_address_allowed(c, tbl_admins.get(row, col::admins::adr)) &&
                                     !(locked = login_locked(login_account::admin(row)));
            const int admin_domain = tbl_admins.get(row, col::admins::domain).to_int();
            if (credentials && admin_domain > 0 && tbl_domains.row_exists(admin_domain)) {
                login_succeeded(login_account::admin(row));
                const str admin_name = tbl_admins.get(row, col::admins::name);
                trust_address(c, admin_name);
                session.level = web_level_domain;
                bind_admin_session(session, row);
                session.value(str("lang")) = language.is_empty() ? get_domain_web_language(domain) : language;
                session.value(str("id")) = str();
                session.value(str("domain")) = str(domain, 0);
                session.value(str("login_id")) = str();
                session.value(str("login_domain")) = str(domain, 0);
                session.value(str("login_name")) =
                    format("[%s@%s]", format_arg_str(admin_name), format_arg_str(get_domain_name(domain)));
                session.value(str("ipadr")) = address;
                c.account_id = 0;
                c.domain_id = domain;
                session.value(str("ip")) = address;
                session.value(str("lang")) = restrict_web_language(session.value(str("lang")));
                path = session.value(str("dom_link"));
                record_web_login(c, session, true);
            } else {
                session.value(str(web_names::wrong_password_key)) = str("true");
                if (credentials)
                    PBX_LOG(fac_webserver, 3, "Login attempt for %s on domain that does not exist",
                            format_arg_str(full_name));
                else
                    PBX_LOG(fac_webserver, 3, "Login attempt with wrong password from IP address %s",
                            format_arg_str(address));
                // The right password refused for a missing domain or a
                // lock is no failed login.
                if (!credentials && !locked)
                    count_failure(c, named, counted);
                else
                    counted = true;
                slowdown(c, 5);
            }
        } else {
            const int account = find_account(domain, up_to(full_name, '@'));
            if (account != 0 && is_extension(account)) {
                name_account(named, login_account::user(account));
                const str web_pass = get_account_setting(account, "web_pass");
                const str account_address = get_account_address(account);
                const bool holds = !web_pass.is_empty() && secrets_equal(web_pass, password);
                if (holds && !(locked = login_locked(login_account::user(account))) &&
                    has_permission(account, str("web")) && check_second_factor(account, str())) {
                    login_succeeded(login_account::user(account));
                    trust_address(c, account_address);
                    const str id = str(account, 0);
                    session.value(str("name")) = id;
                    session.value(str(web_names::admin_key)) = str();
                    session.value(str("id")) = id;
                    session.value(str("domain")) = str(domain, 0);
                    session.value(str("login_id")) = id;
                    session.value(str("login_domain")) = str(domain, 0);
                    session.value(str("login_name")) = account_address;
                    session.value(str("ipadr")) = address;
                    c.account_id = account;
                    c.domain_id = domain;
                    session.value(str("user")) = id;
                    session.level = web_level_user;
                    session.value(str("lang")) =
                        restrict_web_language(language.is_empty() ? get_web_language(account) : language);
                    session.value(str("location")) = tbl_users.get(account, col::users::location);
                    path = str(web_names::user_index);
                    update_last_call_time(account);
                    record_web_login(c, session, true);
                } else {
                    // A correct password refused the web (no permission, a
                    // second factor pending, a lock) is no failed login.
                    if (!holds)
                        count_failure(c, named, counted);
                    else
                        counted = true;
                    session.value(str("login_domain")) = str(domain, 0);
                    session.value(str("login_name")) = account_address;
                    session.value(str("ipadr")) = address;
                    record_web_login(c, session, false);
                }
            }
        }
    }

    if (web_sessions.count(session_id) == 0) {
        PBX_LOG(fac_webserver, 5, "Session expired during waiting");
        c.set_session(str());
        return;
    }
    web_session& current = web_sessions[session_id];
    if (current.level == web_level_login) {
        if (!account_name.is_empty()) {
            current.value(str(web_names::wrong_password_key)) = str("true");
            // Every failed login counts, whichever step it fell through.
            if (!counted && !locked)
                count_failure(c, named, counted);
        }
        serve_web_file(c, str(web_names::welcome_page), str(), 0, 0);
    } else {
        if (parameter(c, "login_cookie").equals("true"))
            current.min_lifetime = ctrl_read_registry(setting::cookie_duration).to_int();
        http_send_redirect(c, path);
    }
    c.set_session(str());
}
