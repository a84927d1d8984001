#include "web/rest/admin/admin_answers.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"
#include "net/http_headers.h"

void answer_json(tcp_connection& c, const str& body)
{
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), body);
}

namespace {

// The request being answered (rest_request_scope).
str current_method, current_path;

// Who was refused, in words for the log line: the Basic user, the login of
// the session, or nobody.
str refused_party(const tcp_connection& c)
{
    const str user = basic_login_user(c);
    if (!user.is_empty())
        return format("the credentials of %s do not allow it (a wrong password, or no right to this path)",
                      format_arg_str(user));
    auto it = web_sessions.find(c.session_id);
    if (it != web_sessions.end()) {
        auto name = it->second.values.find(str("login_name"));
        if (name != it->second.values.end() && !name->second.is_empty())
            return format("the session of %s does not allow it", format_arg_str(name->second));
        return str("the session does not allow it");
    }
    return str("no credentials and no session came with it");
}

void log_forbidden(const tcp_connection& c)
{
    const int level = 4;
    if (!is_log_enabled(fac_webserver, level) &&
        !(c.domain_id > 0 && is_domain_log_enabled(fac_webserver, level, c.domain_id)))
        return;
    log_rest_refusal(c.domain_id, str("403 Permission Denied: ") + refused_party(c));
}

}  // namespace

rest_request_scope::rest_request_scope(const str& method, const str& path)
    : saved_method(current_method), saved_path(current_path)
{
    current_method = method;
    current_path = path.left(1) == "/" ? path.substr_from(1) : path;
}

rest_request_scope::~rest_request_scope()
{
    current_method = saved_method;
    current_path = saved_path;
}

void log_rest_refusal(int domain, const str& reason)
{
    // A handler reached other than through the router (a form of the web
    // interface) has no request path to name.
    if (current_path.is_empty())
        PBX_LOG_DOMAIN(fac_webserver, 4, domain, "REST: %s", format_arg_str(reason));
    else
        PBX_LOG_DOMAIN(fac_webserver, 4, domain, "REST: %s %s: %s", format_arg_str(current_method),
                       format_arg_str(current_path), format_arg_str(reason));
}

void answer_forbidden(tcp_connection& c)
{
    log_forbidden(c);
    http_send_response_nocache(c, 403, str("Permission Denied"), str(), str());
}

void answer_forbidden_plain(tcp_connection& c)
{
    log_forbidden(c);
    http_send_response(c, 403, str("Permission Denied"), str(), str());
}

void answer_unsupported(tcp_connection& c, const char* line, int domain)
{
    PBX_LOG_DOMAIN(fac_webserver, 4, domain, "%s", format_arg_str(str(line)));
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

void answer_unsupported_here(tcp_connection& c, const char* line)
{
    answer_unsupported(c, line, c.domain_id);
}

namespace {

struct basic_login {
    bool present = false;
    str user;
    str password;
};

// The Basic credentials as rest_access.cpp reads them: the user up to the
// first ":" (leading ones skipped), the password after the run of ":".
basic_login read_basic_login(const tcp_connection& c)
{
    basic_login b;
    const str value = c.headers.get_header(str("Authorization"), ':', str(" \t\r\n"));
    if (value.is_empty())
        return b;
    b.present = true;
    const http_basic_credentials read = http_read_basic(value, {.user_end = basic_user_end::colon_run});
    b.user = read.user;
    b.password = read.password;
    return b;
}

const web_session* session_of(const tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    return it == web_sessions.end() ? nullptr : &it->second;
}

} // namespace

bool is_main_administrator(tcp_connection& c)
{
    const basic_login b = read_basic_login(c);
    if (b.present)
        return main_admin_credentials(c, b.user, b.password.is_empty() ? str() : md5_hex(b.password));
    const web_session* s = session_of(c);
    return s != nullptr && s->level == web_level_administrator;
}

namespace {

// The row of the system administrator with the Basic credentials; 0 when
// they are none or the main administrator's.
int basic_admin_row(tcp_connection& c, const basic_login& b)
{
    if (main_admin_credentials(c, b.user, b.password.is_empty() ? str() : md5_hex(b.password)))
        return 0;
    const int row = tbl_admins.find_first_2col(col::admins::name, b.user, col::admins::domain, str());
    if (row == 0)
        return 0;
    const str stored = tbl_admins.get(row, col::admins::password);
    const bool matches = !stored.is_empty() && secrets_equal(stored, b.password) &&
                         client_address_allowed(c, tbl_admins.get(row, col::admins::adr));
    return matches ? row : 0;
}

} // namespace

bool is_row_administrator(tcp_connection& c)
{
    const basic_login b = read_basic_login(c);
    if (b.present)
        return basic_admin_row(c, b) != 0;
    const web_session* s = session_of(c);
    return s != nullptr && s->level == web_level_admin;
}

int acting_admin_row(tcp_connection& c)
{
    const basic_login b = read_basic_login(c);
    if (b.present)
        return basic_admin_row(c, b);
    const web_session* s = session_of(c);
    if (s == nullptr || s->level != web_level_admin)
        return 0;
    auto row = s->values.find(str("admin_row"));
    if (row != s->values.end()) {
        const int number = row->second.to_int();
        return number > 0 && tbl_admins.row_exists(number) &&
                       tbl_admins.get(number, col::admins::domain).is_empty()
                   ? number
                   : 0;
    }
    for (const char* key : {"login_admin", "login_name"}) {
        auto name = s->values.find(str(key));
        if (name != s->values.end() && !name->second.is_empty())
            return tbl_admins.find_first_2col(col::admins::name, name->second, col::admins::domain, str());
    }
    return 0;
}

bool is_system_administrator(tcp_connection& c)
{
    return is_main_administrator(c) || is_row_administrator(c);
}

str basic_login_user(const tcp_connection& c)
{
    return read_basic_login(c).user;
}

str client_address_text(const tcp_connection& c)
{
    return ip_to_string(c.socket.get_peer_address().ip, false);
}
