#include "web/rest/rest_access.h"

#include <map>
#include <set>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/blacklist.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/caller/ani_list.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/permissions.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/request_scoring.h"
#include "net/http_headers.h"

namespace {

const str blanks(" \t\r\n");

// Basic credentials of the request, when it carries any.
struct basic_credentials {
    bool present = false;
    str user;
    str password;
    str hash;  // MD5 hex of the password; "" for the empty password
};

basic_credentials read_basic(const tcp_connection& c)
{
    basic_credentials b;
    const str value = c.headers.get_header(str("Authorization"), ':', blanks);
    if (value.is_empty())
        return b;
    b.present = true;
    // The scheme word is not examined: only the token after it.
    const http_basic_credentials read = http_read_basic(value, {.user_end = basic_user_end::colon_run});
    b.user = read.user;
    b.password = read.password;
    b.hash = b.password.is_empty() ? str() : md5_hex(b.password);
    return b;
}

// The first "admins" row of that name and domain text; it matches when
// its password is not empty, equals the given one and the client's address
// passes the row's list. Only that first row is considered.
bool admin_row_matches(const tcp_connection& c, const basic_credentials& b, const str& domain_text)
{
    const int row = tbl_admins.find_first_2col(col::admins::name, b.user, col::admins::domain, domain_text);
    if (row == 0)
        return false;
    const str stored = tbl_admins.get(row, col::admins::password);
    return !stored.is_empty() && secrets_equal(stored, b.password) &&
           client_address_allowed(c, tbl_admins.get(row, col::admins::adr));
}

int session_level(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    return it == web_sessions.end() ? int(web_level_login) : it->second.level;
}

int session_domain(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return 0;
    auto domain = it->second.values.find(str("domain"));
    return domain == it->second.values.end() ? 0 : domain->second.to_int();
}

bool extension_password_matches(int account, const str& password)
{
    const str web_pass = get_account_setting(account, "web_pass");
    return !web_pass.is_empty() && secrets_equal(web_pass, password);
}

// Whose Basic credentials these are: the first of the system
// administrator, the administrators of "admins" (system-level, then the
// domain's) and the extension they name (in the domain after an "@", else
// the domain given, else the request's host) whose password holds; when no
// password holds, the first of them that exists, whose failure it is.
struct basic_login {
    login_account account;
    bool password = false;
};

basic_login identify_basic(const tcp_connection& c, const basic_credentials& b, int domain)
{
    basic_login found;
    auto consider = [&found](const login_account& account, bool holds) {
        if (found.password)
            return;
        if (holds) {
            found.account = account;
            found.password = true;
        } else if (!found.account.named()) {
            found.account = account;
        }
    };
    if (!b.user.is_empty() && b.user.equals(ctrl_read_registry(setting::pw_user))) {
        const str stored = ctrl_read_registry(setting::pw_pass);
        consider(login_account::system_admin(),
                 stored.is_empty() ? b.hash.is_empty() && is_loopback_client(c) : secrets_equal(stored, b.hash));
    }
    // The system-level administrators, the domain's, then those of any
    // other domain (whose right password is refused here, but no guess).
    const int admin_domains[2] = {0, domain};
    for (int i = 0; i < (domain > 0 ? 2 : 1); i++) {
        const int row = tbl_admins.find_first_2col(col::admins::name, b.user, col::admins::domain,
                                                   admin_domains[i] > 0 ? str(admin_domains[i], 0) : str());
        if (row != 0) {
            const str stored = tbl_admins.get(row, col::admins::password);
            consider(login_account::admin(row), !stored.is_empty() && secrets_equal(stored, b.password));
        }
    }
    if (!b.user.is_empty())
        for (int row : tbl_admins.find_all(col::admins::name, b.user)) {
            const str stored = tbl_admins.get(row, col::admins::password);
            if (!stored.is_empty() && secrets_equal(stored, b.password))
                consider(login_account::admin(row), true);
        }
    str name = b.user;
    int account_domain = domain;
    const int at = name.find_char('@');
    if (at >= 0) {
        account_domain = find_domain(name.substr_from(at + 1));
        name = name.left(at);
    } else if (account_domain <= 0) {
        account_domain = find_domain(c.host);
    }
    if (name.is_empty())
        return found;
    const int account = account_domain > 0 ? find_account(account_domain, name) : 0;
    if (account != 0 && is_extension(account)) {
        consider(login_account::user(account), extension_password_matches(account, b.password));
    } else if (at < 0) {
        // No domain says whose name it is: an extension of that name in
        // any domain whose password holds; a failure counts for the one
        // such extension, or for the address alone when there are several.
        int extensions = 0, only = 0;
        for (int alias : tbl_user_alias.find_all(col::user_alias::name, name)) {
            const int candidate = tbl_user_alias.get(alias, col::user_alias::user).to_int();
            if (candidate == 0 || !is_extension(candidate))
                continue;
            extensions++;
            only = candidate;
            if (extension_password_matches(candidate, b.password))
                consider(login_account::user(candidate), true);
        }
        if (extensions == 1)
            consider(login_account::user(only), false);
    }
    return found;
}

// The end of every check. A session's decision stands as it is. With Basic
// credentials: those of a locked account pass nothing; a wrong password is
// a failed login; the right one refused this request is none. Success
// forgives the address its failed connections and ends the account's count.
bool conclude(tcp_connection& c, const basic_credentials& b, bool passed, int domain)
{
    if (b.present) {
        const basic_login who = identify_basic(c, b, domain);
        if (who.password && login_locked(who.account, c.socket.get_peer_address()))
            return false;
        if (!passed) {
            if (!who.password)
                count_login_failure(c, who.account);
            return false;
        }
        login_succeeded(who.account);
    }
    if (passed)
        note_admin_login(c);
    return passed;
}

} // namespace

str account_login_name(int domain, const str& user)
{
    const int at = user.find_char('@');
    if (at <= 0)
        return user;
    const int named = find_domain_alias(user.substr_from(at + 1));
    return named != 0 && named == domain ? user.left(at) : user;
}

bool is_loopback_client(const tcp_connection& c)
{
    const str ip = c.socket.get_peer_address().ip;
    if (ip.length() == 4)
        return ip.bytes()[0] == 127 && ip.bytes()[1] == 0 && ip.bytes()[2] == 0 && ip.bytes()[3] == 1;
    if (ip.length() == 16) {
        for (int i = 0; i < 15; i++)
            if (ip.bytes()[i] != 0)
                return false;
        return ip.bytes()[15] == 1;
    }
    return false;
}

bool main_admin_credentials(const tcp_connection& c, const str& user, const str& hash)
{
    if (user.is_empty() || !user.equals(ctrl_read_registry(setting::pw_user)))
        return false;
    const str stored = ctrl_read_registry(setting::pw_pass);
    // While no password is set, the empty one opens the door from this
    // machine only: that is how the first password is set.
    const bool password = stored.is_empty() ? hash.is_empty() && is_loopback_client(c) : secrets_equal(stored, hash);
    return password && client_address_allowed(c, ctrl_read_registry(setting::pw_adr));
}

bool check_system_admin(tcp_connection& c)
{
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b, main_admin_credentials(c, b.user, b.hash) || admin_row_matches(c, b, str()), 0);
    const int level = session_level(c);
    return conclude(c, b, level == web_level_administrator || level == web_level_admin, 0);
}

bool check_system_admin_strict(tcp_connection& c, bool refuse_without_password)
{
    if (refuse_without_password && ctrl_read_registry(setting::pw_pass).is_empty())
        return false;
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b, main_admin_credentials(c, b.user, b.hash), 0);
    return conclude(c, b, session_level(c) == web_level_administrator, 0);
}

bool check_domain_admin(tcp_connection& c, int domain)
{
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b,
                        main_admin_credentials(c, b.user, b.hash) || admin_row_matches(c, b, str()) ||
                            (domain > 0 && admin_row_matches(c, b, str(domain, 0))), domain);
    const int level = session_level(c);
    return conclude(c, b,
                    level == web_level_administrator || level == web_level_admin ||
                        (level == web_level_domain && domain != 0 && session_domain(c) == domain), domain);
}

bool check_account_access(tcp_connection& c, int account)
{
    if (account == 0)
        return false;
    const int domain = get_account_domain(account);
    const basic_credentials b = read_basic(c);
    if (b.present) {
        if (main_admin_credentials(c, b.user, b.hash) || admin_row_matches(c, b, str()) ||
            (domain > 0 && admin_row_matches(c, b, str(domain, 0))))
            return conclude(c, b, true, domain);
        const int named = find_account(domain, account_login_name(domain, b.user));
        if (named != 0 && named == account && is_extension(account) && extension_password_matches(account, b.password) &&
            check_second_factor(account, str()))
            return conclude(c, b, true, domain);
        // A manager of the ACD, in its domain, with the web password that
        // any other place would also ask a second factor for.
        const bool manager = named != 0 && is_acd(account) && get_account_domain(named) == domain &&
                             extension_password_matches(named, b.password) && check_second_factor(named, str()) &&
                             check_usage_permission(named, account, str("acd"));
        return conclude(c, b, manager, domain);
    }
    const int level = session_level(c);
    if (level == web_level_administrator || level == web_level_admin)
        return conclude(c, b, true, domain);
    if (level == web_level_domain && domain != 0 && session_domain(c) == domain)
        return conclude(c, b, true, domain);
    if (level == web_level_user && c.account_id == account)
        return conclude(c, b, true, domain);
    const bool manager = level == web_level_user && c.account_id != 0 && is_acd(account) &&
                         get_account_domain(c.account_id) == domain &&
                         check_usage_permission(c.account_id, account, str("acd"));
    return conclude(c, b, manager, domain);
}

int basic_extension_account(tcp_connection& c, int domain)
{
    const basic_credentials b = read_basic(c);
    if (!b.present || domain <= 0)
        return 0;
    const int named = find_account(domain, account_login_name(domain, b.user));
    // A wrong password is left to the caller's own check, which counts it
    // once.
    if (named == 0 || !is_extension(named) || !extension_password_matches(named, b.password))
        return 0;
    return check_account_access(c, named) ? named : 0;
}

bool check_acd_access(tcp_connection& c, int account, int acd)
{
    if (!check_account_access(c, account) || get_account_domain(account) != get_account_domain(acd))
        return false;
    if (acd_is_agent(account, acd))
        return true;
    return check_usage_permission(account, acd, str("acd"));
}

bool check_ani_allowed(int domain, int account, const str& column, const str& value)
{
    if (!column.equals("ani"))
        return true;
    // Clearing the list stays a policy question; anything else must be a number.
    if (!value.is_empty() && !is_ani_number(domain, value))
        return false;
    const str number = to_global_number(domain, value);
    const str policy = tbl_domains.get(domain, col::domains::anipolicy);
    if (policy.equals("ani"))
        return true;
    if (policy.equals("nanpa"))
        return number.length() == 12 && number.left(2).equals("+1");
    if (policy.equals("domain")) {
        if (is_number_in_ani_list(domain, tbl_domains.get(domain, col::domains::ani), number))
            return true;
        const resultset extensions =
            find_enabled_accounts_2col(str("domain"), str(domain, 0), str("type"), str("extensions"));
        for (int row : extensions)
            if (is_number_in_ani_list(domain, tbl_users.get(row, col::users::ani), number))
                return true;
        return false;
    }
    if (policy.equals("own"))
        return is_number_in_ani_list(domain, tbl_users.get(account, col::users::ani), number);
    return false;
}

bool client_address_allowed(const tcp_connection& c, const str& list)
{
    return list_allows_address(list, c.socket.get_peer_address().ip);
}

void bind_admin_session(web_session& s, int admin_row)
{
    if (admin_row == 0 || !tbl_admins.row_exists(admin_row))
        return;
    s.value(str("admin_row")) = str(admin_row, 0);
    s.value(str("admin_name")) = tbl_admins.get(admin_row, col::admins::name);
    s.value(str("admin_domain")) = tbl_admins.get(admin_row, col::admins::domain);
}

bool admin_session_holds(const web_session& s)
{
    if (s.level != web_level_admin && s.level != web_level_domain)
        return true;
    const auto name = s.values.find(str("admin_name"));
    if (name == s.values.end() || name->second.is_empty())
        return true;
    const auto domain = s.values.find(str("admin_domain"));
    const str domain_text = domain == s.values.end() ? str() : domain->second;
    // The row of the login, also when a system administrator renamed
    // himself; else a row written again under the same name.
    const auto row_value = s.values.find(str("admin_row"));
    const int row = row_value == s.values.end() ? 0 : row_value->second.to_int();
    if (row > 0 && tbl_admins.row_exists(row) && tbl_admins.get(row, col::admins::domain).equals(domain_text) &&
        (s.level == web_level_admin || tbl_admins.get(row, col::admins::name).equals(name->second)))
        return true;
    return tbl_admins.find_first_2col(col::admins::name, name->second, col::admins::domain, domain_text) != 0;
}
