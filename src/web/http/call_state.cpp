#include "web/http/call_state.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/time_text.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/blacklist.h"
#include "pbx/account/login_failures.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/paging/paging.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/leg/leg_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_auth.h"
#include "web/http/http_response.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "web/rest/rest_access.h"
#include "net/http_headers.h"

namespace {

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

// A whole number of seconds; 0 for anything else (also a number that does
// not fit).
int64_t seconds_of(const str& text)
{
    if (!text.is_digits() || text.length() > 9)
        return 0;
    return text.to_int64();
}

// password_holds: the account's web password was given (whatever the
// lock and the second factor say).
bool call_state_authorised(const tcp_connection& c, int account, bool& password_holds)
{
    const str web_pass = get_account_setting(account, "web_pass");
    password_holds = !web_pass.is_empty() && secrets_equal(param(c, "password"), web_pass);
    if (password_holds && !login_locked(login_account::user(account)) && check_second_factor(account, str())) {
        login_succeeded(login_account::user(account));
        return true;
    }
    const str token = ctrl_read_registry(setting::presence_auth_token);
    return !token.is_empty() && secrets_equal(param(c, "token"), token);
}

// Starts the page and answers with the page; false when dest or file is
// empty.
bool play_page(tcp_connection& c, int account)
{
    const int domain = get_account_domain(account);
    const str destination = normalize_dialed_number(domain, param(c, "dest"));
    const str file = param(c, "file");
    if (destination.is_empty() || file.is_empty())
        return false;
    handle_hoot_request(account, domain, destination, file, false);
    serve_web_file(c, str("playpage.wav"), str(), 0, 0);
    c.set_session(str());
    return true;
}

} // namespace

void call_state_request(tcp_connection& c)
{
    const int domain = find_domain(param(c, "domain"));
    const int account = domain == 0 ? 0 : find_account(domain, param(c, "user"));
    bool password_holds = false;
    if (account == 0 || !call_state_authorised(c, account, password_holds)) {
        // A refused report without the right password is a failed login:
        // it counts toward the black-listing of the client and the lock of
        // the account.
        if (!password_holds)
            count_login_failure(c, account != 0 ? login_account::user(account) : login_account());
        send_error_page(c, str("404 Not Found"), str("Please provide the parameters \"domain\", \"user\", \"password\". "
                                                     "\"number\" and \"expires\" are optional"),
                        str());
        c.set_session(str());
        return;
    }
    const str number = param(c, "number");
    set_account_setting(account, str("extcall"), number);
    if (number.is_empty()) {
        set_account_setting(account, str("extts"), str());
    } else {
        int64_t seconds = seconds_of(param(c, "expires"));
        if (seconds == 0)
            seconds = get_max_call_duration(domain);
        set_account_setting(account, str("extts"),
                            time_to_hex(time_ns(time_ns::now().value + seconds * 1000000000LL)));
    }
    calculate_dialog_state(account);
    http_send_response(c, 200, str("Ok"), str(), str());
    c.set_session(str());
}

void playpage_request(tcp_connection& c)
{
    if (has_web_session(c)) {
        const int account = find_web_session(c).value(str("id")).to_int();
        if (account != 0 && play_page(c, account))
            return;
    }
    const str user = param(c, "user");
    const int account = find_account_by_address(user);
    if (account != 0 && is_extension(account)) {
        const str trim_set(" \t\r\n");
        const str authorization = c.headers.get_header(str("Authorization"), ':', trim_set);
        str credentials;
        if (!authorization.is_empty()) {
            const http_basic_credentials b = http_read_basic(authorization, {});
            const str& name = b.user;
            const int user_at = user.find_char('@');
            const str user_name = user_at >= 0 ? user.left(user_at) : user;
            const int name_at = name.find_char('@');
            const bool bare = name_at < 0 || name_at == name.length() - 1;
            if (bare && tbl_domains.all_rows().size() == 1 && (name_at < 0 ? name : name.left(name_at)) == user_name)
                credentials = user + str(":") + b.password;
            else
                credentials = b.decoded;
        } else {
            credentials = param(c, "auth");
        }
        const str web_pass = get_account_setting(account, "web_pass");
        const bool holds = !web_pass.is_empty() && secrets_equal(credentials, user + str(":") + web_pass);
        if (holds && !login_locked(login_account::user(account)) && check_second_factor(account, str())) {
            login_succeeded(login_account::user(account));
            if (play_page(c, account))
                return;
        }
        // The challenge below counts the address.
        if (!holds && !credentials.is_empty())
            count_account_failure(login_account::user(account));
    }
    const int at = user.find_char('@');
    send_auth_challenge(c, at >= 0 ? user.substr_from(at + 1) : str(), get_dos_score(c.host), false);
    c.set_session(str());
}
