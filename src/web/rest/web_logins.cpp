#include "web/rest/web_logins.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/account_names.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const str blanks(" \t\r\n");

str session_text(const web_session& s, const char* key)
{
    auto it = s.values.find(str(key));
    return it == s.values.end() ? str() : it->second;
}

str stamp_text(int64_t ms)
{
    return format("%d.%03d", format_arg_int64(ms / 1000), format_arg_int(int(ms % 1000)));
}

// Milliseconds of a stored stamp; -1 when it cannot be read.
int64_t stamp_ms(const str& stamp)
{
    const int dot = stamp.find_char('.');
    const str seconds = dot >= 0 ? stamp.left(dot) : stamp;
    if (seconds.is_empty() || !seconds.is_digits())
        return -1;
    return seconds.to_int64() * 1000 + (dot >= 0 ? stamp.substr_from(dot + 1).left(3).to_int64() : 0);
}

// The records whose "domain" is the text, the newest first.
std::vector<int> records_of(const str& domain)
{
    const resultset rows = tbl_weblogin.find_all(col::weblogin::domain, domain);
    std::vector<int> out;
    for (int row : rows)
        out.push_back(row);
    return std::vector<int>(out.rbegin(), out.rend());
}

void unsupported(tcp_connection& c)
{
    const str line("REST: Unsupported call for domain admins");
    if (is_log_enabled(fac_webserver, 4))
        log_add_message_global(fac_webserver, 4, c.domain_id, line, str());
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

void list_records(tcp_connection& c, const str& domain, bool with_domain, const str& query)
{
    str page, size;
    get_query_params2(query, str("page"), page, str("size"), size);
    const std::vector<int> rows = records_of(domain);
    if (page.is_empty() && size.is_empty()) {
        http_send_response_nocache(c, 200, str("Ok"), str("application/json"), str(int(rows.size()), 0));
        return;
    }
    int64_t page_index = page.to_int() - 1;
    if (page_index < 0)
        page_index = 0;
    int64_t page_size = size.to_int();
    if (page_size <= 0)
        page_size = 25;
    const int64_t from = page_index * page_size;
    const int64_t to = from + page_size;
    str out("[");
    bool first = true;
    for (int64_t i = from; i < to && i < int64_t(rows.size()); i++) {
        const int row = rows[size_t(i)];
        const str stamp = tbl_weblogin.get(row, col::weblogin::stamp);
        const int64_t ms = stamp_ms(stamp);
        const str account = tbl_weblogin.get(row, col::weblogin::account);
        const str url = tbl_weblogin.get(row, col::weblogin::url);
        const str address = tbl_weblogin.get(row, col::weblogin::address);
        const str ua = tbl_weblogin.get(row, col::weblogin::ua);
        const int failures = tbl_weblogin.get(row, col::weblogin::failures).to_int();
        const str success = tbl_weblogin.get(row, col::weblogin::success);
        if (!first)
            out.append_char(',');
        first = false;
        if (with_domain)
            out.append(format("{\"account\":%j,\"domain\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,"
                              "\"failures\":%d,\"success\":%j}",
                              format_arg_str(account),
                              format_arg_str(get_domain_name(tbl_weblogin.get(row, col::weblogin::domain).to_int())),
                              format_arg_str(url), format_arg_str(address), format_arg_str(ua),
                              format_arg_int64(ms < 0 ? 0 : ms / 1000), format_arg_int(failures),
                              format_arg_str(success)));
        else
            out.append(format("{\"account\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,\"failures\":%d,"
                              "\"success\":%j}",
                              format_arg_str(account), format_arg_str(url), format_arg_str(address),
                              format_arg_str(ua), format_arg_int64(ms < 0 ? 0 : ms / 1000),
                              format_arg_int(failures), format_arg_str(success)));
    }
    out.append_char(']');
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), out);
}

void add_record(const str& account, const str& domain, const str& url, const str& address, int64_t now_ms,
                const str& ua, int failures, bool success)
{
    const int row = tbl_weblogin.new_row(false);
    tbl_weblogin.set(row, col::weblogin::account, account, false);
    tbl_weblogin.set(row, col::weblogin::domain, domain, false);
    tbl_weblogin.set(row, col::weblogin::url, url, false);
    tbl_weblogin.set(row, col::weblogin::address, address, false);
    tbl_weblogin.set(row, col::weblogin::stamp, stamp_text(now_ms), false);
    tbl_weblogin.set(row, col::weblogin::ua, ua, false);
    tbl_weblogin.set(row, col::weblogin::failures, str(failures, 0), false);
    tbl_weblogin.set(row, col::weblogin::success, str(success ? "true" : ""), true);
}

} // namespace

void prune_web_logins(const str& domain, int64_t max_age, int64_t now_ms)
{
    const resultset rows = tbl_weblogin.find_all(col::weblogin::domain, domain);
    for (int row : rows) {
        const int64_t ms = stamp_ms(tbl_weblogin.get(row, col::weblogin::stamp));
        // An unreadable stamp counts as older than any age.
        if (ms >= 0 && (now_ms - ms) / 1000 < max_age)
            break;
        tbl_weblogin.delete_row(row);
    }
}

void record_web_login(tcp_connection& c, web_session& s, bool success)
{
    const int64_t max_age = ctrl_read_registry(setting::login_storage_duration).to_int64();
    if (max_age == 0)
        return;
    const int64_t now_ms = int64_t(time_ms::now().value);
    const str account = session_text(s, "login_name");
    const str domain = session_text(s, "login_domain");
    prune_web_logins(domain, max_age, now_ms);
    str host = c.headers.get_header(str("Host"), ':', blanks);
    // The host part: without the port, brackets of an IPv6 literal kept.
    if (!host.is_empty() && host.data()[0] == '[') {
        const int close = host.find_char(']');
        if (close > 0)
            host = host.left(close + 1);
    } else if (host.find_char(':') >= 0) {
        host = host.left(host.find_char(':'));
    }
    const str url = format("%s://%s/%s", format_arg_str(str(c.is_tls ? "https" : "http")), format_arg_str(host),
                           format_arg_str(session_text(s, "filename")));
    const str ua = c.headers.get_header(str("User-Agent"), ':', blanks);
    const str address = session_text(s, "ip");
    for (int row : records_of(domain)) {
        if (!tbl_weblogin.get(row, col::weblogin::account).equals(account))
            continue;
        if (!tbl_weblogin.get(row, col::weblogin::url).equals(url))
            continue;
        const bool was_success = tbl_weblogin.get(row, col::weblogin::success).equals("true");
        if (success) {
            if (!tbl_weblogin.get(row, col::weblogin::ua).equals(ua))
                continue;
            int count = 1;
            const int64_t ms = stamp_ms(tbl_weblogin.get(row, col::weblogin::stamp));
            if (was_success && ms >= 0 && (now_ms - ms) / 1000 <= 86399) {
                count = tbl_weblogin.get(row, col::weblogin::failures).to_int() + 1;
                tbl_weblogin.delete_row(row);
            }
            add_record(account, domain, url, address, now_ms, ua, count, true);
            return;
        }
        if (!was_success) {
            tbl_weblogin.set(row, col::weblogin::failures,
                             str(tbl_weblogin.get(row, col::weblogin::failures).to_int() + 1, 0), true);
            return;
        }
        break;
    }
    add_record(account, domain, url, address, now_ms, ua, 1, success);
}

void rest_system_weblogin(tcp_connection& c, const str& method, const str& query)
{
    if (!method.equals("GET")) {
        unsupported(c);
        return;
    }
    if (!check_system_admin(c)) {
        http_send_response_nocache(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    list_records(c, str(), true, query);
}

void rest_domain_weblogin(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!method.equals("GET")) {
        unsupported(c);
        return;
    }
    if (!check_domain_admin(c, domain)) {
        http_send_response_nocache(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    list_records(c, str(domain, 0), false, query);
}
