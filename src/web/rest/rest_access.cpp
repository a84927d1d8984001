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
#include "pbx/account_names.h"
#include "pbx/account_settings.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"
#include "pbx/acd.h"
#include "pbx/ani_list.h"
#include "pbx/number_formats.h"
#include "pbx/permissions.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"
#include "web/http/request_scoring.h"

namespace {

const str blanks(" \t\r\n");

bool is_strong_password(const str& password)
{
    if (password.length() != 16)
        return false;
    std::set<char> distinct;
    for (int i = 0; i < password.length(); i++) {
        const char c = password.data()[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '!' || c == '$' || c == '+' || c == '#' || c == '*' || c == '_' || c == '-';
        if (!allowed)
            return false;
        distinct.insert(c);
    }
    return distinct.size() > 8;
}

// Wrong entries per account and pending code (the stored entry it was
// counted against): the fifth kills the code, so six digits cannot be
// guessed within its ten minutes. A new code starts from none.
struct wrong_entries {
    str pending;
    int count = 0;
};
std::map<int, wrong_entries> wrong_code_entries;
constexpr int max_wrong_codes = 5;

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
    const str decoded = base64_decode(value.word(1, str(" ")));
    // The user ends at the first ":" (leading ones skipped); the password
    // is everything after the run of ":" that follows, ":" included.
    const int n = decoded.length();
    int i = 0;
    while (i < n && decoded.data()[i] == ':')
        i++;
    const int start = i;
    while (i < n && decoded.data()[i] != ':' && decoded.data()[i] != '\r' && decoded.data()[i] != '\n')
        i++;
    b.user = decoded.substr(start, i - start);
    while (i < n && decoded.data()[i] == ':')
        i++;
    b.password = decoded.substr_from(i);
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

// The end of every check: success forgives the address its failed
// connections; failed Basic credentials count as a failed login.
bool conclude(tcp_connection& c, const basic_credentials& b, bool passed)
{
    if (passed)
        note_admin_login(c);
    else if (b.present)
        count_login_failure(c);
    return passed;
}

bool extension_password_matches(int account, const str& password)
{
    const str web_pass = get_account_setting(account, "web_pass");
    return !web_pass.is_empty() && secrets_equal(web_pass, password);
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

void count_login_failure(tcp_connection& c)
{
    const ip_address peer = c.socket.get_peer_address();
    record_auth_failure(time_ns::now(), ip_address(peer.ip, 0), get_dos_score(c.host), 3, str("HTTP"), str());
}

bool check_system_admin(tcp_connection& c)
{
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b, main_admin_credentials(c, b.user, b.hash) || admin_row_matches(c, b, str()));
    const int level = session_level(c);
    return conclude(c, b, level == web_level_administrator || level == web_level_admin);
}

bool check_system_admin_strict(tcp_connection& c, bool refuse_without_password)
{
    if (refuse_without_password && ctrl_read_registry(setting::pw_pass).is_empty())
        return false;
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b, main_admin_credentials(c, b.user, b.hash));
    return conclude(c, b, session_level(c) == web_level_administrator);
}

bool check_domain_admin(tcp_connection& c, int domain)
{
    const basic_credentials b = read_basic(c);
    if (b.present)
        return conclude(c, b,
                        main_admin_credentials(c, b.user, b.hash) || admin_row_matches(c, b, str()) ||
                            (domain > 0 && admin_row_matches(c, b, str(domain, 0))));
    const int level = session_level(c);
    return conclude(c, b,
                    level == web_level_administrator || level == web_level_admin ||
                        (level == web_level_domain && domain != 0 && session_domain(c) == domain));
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
            return conclude(c, b, true);
        const int named = find_account(domain, account_login_name(domain, b.user));
        if (named != 0 && named == account && is_extension(account) && extension_password_matches(account, b.password) &&
            check_second_factor(account, str()))
            return conclude(c, b, true);
        // A manager of the ACD, in its domain, with the web password that
        // any other place would also ask a second factor for.
        const bool manager = named != 0 && is_acd(account) && get_account_domain(named) == domain &&
                             extension_password_matches(named, b.password) && check_second_factor(named, str()) &&
                             check_usage_permission(named, account, str("acd"));
        return conclude(c, b, manager);
    }
    const int level = session_level(c);
    if (level == web_level_administrator || level == web_level_admin)
        return conclude(c, b, true);
    if (level == web_level_domain && domain != 0 && session_domain(c) == domain)
        return conclude(c, b, true);
    if (level == web_level_user && c.account_id == account)
        return conclude(c, b, true);
    const bool manager = level == web_level_user && c.account_id != 0 && is_acd(account) &&
                         get_account_domain(c.account_id) == domain &&
                         check_usage_permission(c.account_id, account, str("acd"));
    return conclude(c, b, manager);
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

bool check_second_factor(int account, const str& code)
{
    if (ctrl_read_registry(setting::two_step_auth).is_empty())
        return true;
    if (is_strong_password(get_account_setting(account, "web_pass")))
        return true;
    if (code.is_empty())
        return false;
    const str recover = get_account_setting(account, "web_recover");
    const str first = recover.word(0, str(" "));
    const str second = recover.word(1, str(" "));
    const str third = recover.word(2, str(" "));
    if (third.is_empty() || !third.equals("2nd"))
        return false;
    if (!secrets_equal(first, code)) {
        wrong_entries& wrong = wrong_code_entries[account];
        if (!(wrong.pending == recover)) {
            wrong.pending = recover;
            wrong.count = 0;
        }
        if (++wrong.count >= max_wrong_codes) {
            wrong_code_entries.erase(account);
            set_account_setting(account, str("web_recover"), str());
            PBX_LOG(fac_webserver, 4, "Second factor code of user %s dropped after %d wrong entries",
                    format_arg_str(get_account_name(account)), format_arg_int(max_wrong_codes));
        }
        return false;
    }
    // Seconds and milliseconds since the epoch, compared in milliseconds:
    // the code passes strictly between 5 and 600 seconds after its issue.
    const int dot = second.find_char('.');
    const int64_t issued_ms = (dot >= 0 ? second.left(dot) : second).to_int64() * 1000 +
                              (dot >= 0 ? second.substr_from(dot + 1).left(3).to_int64() : 0);
    const int64_t age_ms = int64_t(time_ms::now().value) - issued_ms;
    if (age_ms <= 5000 || age_ms >= 600000)
        return false;
    wrong_code_entries.erase(account);
    set_account_setting(account, str("web_recover"), str());
    const str line = format("Using 2nd factor for user %s", format_arg_str(get_account_name(account)));
    const int domain = get_account_domain(account);
    if (is_log_enabled(fac_webserver, 7))
        log_add_message_global(fac_webserver, 7, domain, line, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, 7, domain))
        log_add_message_domain(fac_webserver, 7, domain, line, str());
    return true;
}

bool list_allows_address(const str& list, const str& address)
{
    if (list.is_empty())
        return true;
    if (address.length() == 4 && address.bytes()[0] == 127 && address.bytes()[1] == 0 && address.bytes()[2] == 0 &&
        address.bytes()[3] == 1)
        return true;
    return address_in_list(address, list) != 0;
}

bool client_address_allowed(const tcp_connection& c, const str& list)
{
    return list_allows_address(list, c.socket.get_peer_address().ip);
}

void note_admin_login(tcp_connection& c)
{
    if (c.address_trusted)
        return;
    c.address_trusted = true;
    reset_connection_count(c.socket.get_peer_address().ip, 3);
}
