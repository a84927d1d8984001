#include "web/http/call_control.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/hooks.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/call/web_call_control.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_auth.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "pbx/account/login_failures.h"
#include "web/rest/rest_access.h"
#include "net/http_headers.h"

namespace {

// A start that lies further ahead than this cannot stretch a token.
constexpr uint64_t token_ahead_seconds = 60;

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

str after_at(const str& user)
{
    const int at = user.find_char('@');
    return at >= 0 ? user.substr_from(at + 1) : str();
}

str before_at(const str& text)
{
    const int at = text.find_char('@');
    return at >= 0 ? text.left(at) : text;
}

void send_page(tcp_connection& c, const str& page)
{
    serve_web_file(c, page, str(), 0, 0);
    c.set_session(str());
}

void challenge(tcp_connection& c)
{
    send_auth_challenge(c, after_at(param(c, "user")), get_dos_score(c.host), false);
    c.set_session(str());
}

void click_to_dial(int account, const str& from, const str& to, bool confirm)
{
    const str reference = new_call_id();
    if (confirm)
        start_c2d_call(reference, account, from, to, str());
    else
        start_c2d2_call(reference, account, from, to, str());
}

// The call row that "callrefid" names, when one of its legs belongs to the
// account; 0 otherwise (the call operations then act on no call).
int own_call(const tcp_connection& c, int account)
{
    const str id = param(c, "callrefid");
    if (id.is_empty())
        return 0;
    const int call = tbl_cobjs.find_first(col::cobjs::id, id);
    if (call == 0 || tbl_legs.count_2col(col::legs::ref, str(call, 0), col::legs::ext, str(account, 0)) == 0)
        return 0;
    return call;
}

str call_id_of(int call)
{
    const int leg = call == 0 ? 0 : tbl_cobjs.get(call, col::cobjs::leg).to_int();
    return leg == 0 ? str() : tbl_legs.get(leg, col::legs::cid);
}

// The credentials text of the credential form.
str credentials_of(const tcp_connection& c)
{
    const str trim_set(" \t\r\n");
    const str user = param(c, "user");
    const str authorization = c.headers.get_header(str("Authorization"), ':', trim_set);
    if (!authorization.is_empty()) {
        const http_basic_credentials b = http_read_basic(authorization, {});
        if (b.user.find_char('@') < 0 && tbl_domains.all_rows().size() == 1 && b.user == before_at(user))
            return user + str(":") + b.password;
        return b.decoded;
    }
    if (c.params.count(str("password")))
        return user + str(":") + param(c, "password");
    return base64_decode(param(c, "auth"));
}

} // namespace

str call_control_token(const str& user, const str& web_pass, const str& destination, const str& time,
                       const str& duration)
{
    return md5_hex(user + web_pass + destination + time + duration);
}

bool call_control_token_in_time(const str& time, const str& duration, uint64_t now)
{
    // Whole decimal numbers of at most 18 digits: nothing wraps.
    if (!time.is_digits() || !duration.is_digits() || time.length() > 18 || duration.length() > 18)
        return false;
    const uint64_t start = uint64_t(time.to_int64());
    const uint64_t lifetime = uint64_t(duration.to_int64());
    if (start > now + token_ahead_seconds)
        return false;
    return now < start + lifetime;
}

void call_control_request(tcp_connection& c, const str& page)
{
    const bool remote_call = page.equals("remote_call.htm");
    if (has_web_session(c)) {
        web_session& s = find_web_session(c);
        const int account = s.value(str("id")).to_int();
        if (account != 0) {
            const str destination = normalize_dialed_number(get_account_domain(account), param(c, "dest"));
            str source = param(c, "src");
            if (source.is_empty())
                source = get_account_name(account);
            if (!destination.is_empty()) {
                click_to_dial(account, source, destination, false);
                send_page(c, page);
                return;
            }
        }
    }
    const int account = find_account_by_address(param(c, "user"));
    if (account == 0 || !is_extension(account)) {
        challenge(c);
        return;
    }
    const str destination = normalize_dialed_number(get_account_domain(account), param(c, "dest"));
    str source = param(c, "src");
    if (source.is_empty())
        source = get_account_name(account);
    const str web_pass = get_account_setting(account, "web_pass");
    bool accepted = false;
    const bool token_form = param(c, "extension").equals("true");
    if (token_form) {
        const str token = call_control_token(param(c, "user"), web_pass, destination, param(c, "time"),
                                             param(c, "duration"));
        accepted = !web_pass.is_empty() && secrets_equal(param(c, "auth"), token) && !destination.is_empty() &&
                   call_control_token_in_time(param(c, "time"), param(c, "duration"), time_ms::now().seconds()) &&
                   check_second_factor(account, str());
    } else {
        const str credentials = credentials_of(c);
        const str user = param(c, "user");
        const str sip_password = get_account_setting(account, "password");
        const bool web_holds = !web_pass.is_empty() && secrets_equal(credentials, user + str(":") + web_pass);
        const bool sip_holds = !sip_password.is_empty() && secrets_equal(credentials, user + str(":") + sip_password);
        if (!web_holds && !sip_holds) {
            // The challenge counts the address; a password offered for
            // the account counts for it too, once (the request's Basic
            // prelude may have counted it).
            if (!credentials.is_empty() && !c.basic_failure_counted)
                count_account_failure(login_account::user(account));
            challenge(c);
            return;
        }
        accepted = !login_locked(login_account::user(account)) &&
                   ((web_holds && check_second_factor(account, str())) || sip_holds);
        accepted = accepted && (!destination.is_empty() || !remote_call);
        if (accepted)
            login_succeeded(login_account::user(account));
    }
    if (!accepted) {
        challenge(c);
        return;
    }
    // Only an authorised request learns whether the extension is reachable.
    contact_lists contacts;
    get_account_contacts(account, contacts);
    if (contacts.is_empty()) {
        const int row = tbl_cobjs.new_row(false);
        tbl_cobjs.set(row, col::cobjs::domain, str(get_account_domain(account), 0), save::later);
        tbl_cobjs.set(row, col::cobjs::from, source, save::later);
        tbl_cobjs.set(row, col::cobjs::to, destination, save::later);
        hooks::script_call_not_available(row, account);
        tbl_cobjs.delete_row(row);
        c.set_session(str());
        return;
    }
    if (token_form || remote_call) {
        click_to_dial(account, source, destination, !token_form && !param(c, "connect").equals("true"));
    } else if (page.equals("answer_call.htm")) {
        send_talk_notify(account, call_id_of(own_call(c, account)));
    } else if (page.equals("hangup_call.htm")) {
        const int call = own_call(c, account);
        if (call != 0)
            hangup_call(call, 486, str("Busy Here"), false);
    } else if (page.equals("holdresume_call.htm")) {
        toggle_hold_notify(account, call_id_of(own_call(c, account)));
    }
    send_page(c, page);
}
