// rest/system/webtempl, rest/domain/D/webtempl and rest/user/U/webtempl:
// the stored copies (table "webpages") that replace a file of the web and
// provisioning servers for the system, a domain or an account. A copy
// keeps the default it was made from ("original"), so a list can warn
// when the default has changed since (a software update, say).
//
// Storing or deleting a copy rebuilds what is read from that file
// (plug-and-play, ring tones, dial plans, area codes, scripts) before the
// answer, and changes the level's version stamp so browsers reload.
//
// Main thread, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/locale/date_formats.h"
#include "services/provisioning/description_files.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/version_stamps.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for web templates";

// Base64 lines of 18 groups: 72 characters.
constexpr int base64_groups_per_line = 18;

enum class level_kind { system, domain, account };

// The level whose copies a route handles: the system (no domain, no
// account), a domain, or an account of its domain.
struct template_level {
    level_kind kind = level_kind::system;
    int domain = 0;
    int account = 0;
    str domain_text() const { return kind == level_kind::system ? str() : str(domain, 0); }
    str account_text() const { return kind == level_kind::account ? str(account, 0) : str(); }
    // Defaults come from the folders and built-in files, except for an
    // account, whose default is what its domain serves.
    int default_domain() const { return kind == level_kind::account ? domain : 0; }
};

// The request's query parameters; "present" flags a name that occurs,
// also with an empty value.
struct template_query {
    str name, domain, user, encoding;
    bool has_name = false, has_domain = false, has_user = false;
    bool base64() const { return encoding == "base64"; }
};

template_query read_query(const str& query, level_kind kind)
{
    template_query q;
    bool has_encoding = false;
    switch (kind) {
    case level_kind::system:
        get_query_params3_found(query, str("name"), q.name, q.has_name, str("domain"), q.domain, q.has_domain,
                                str("user"), q.user, q.has_user);
        break;
    case level_kind::domain:
        get_query_params2_found(query, str("name"), q.name, q.has_name, str("user"), q.user, q.has_user);
        break;
    case level_kind::account:
        get_query_param_found(query, str("name"), q.name, q.has_name);
        break;
    }
    get_query_param_found(query, str("encoding"), q.encoding, has_encoding);
    return q;
}

int copy_row(const str& name, const str& domain_text, const str& account_text)
{
    return tbl_webpages.find_first_3col(col::webpages::name, name, col::webpages::domain, domain_text,
                                        col::webpages::user, account_text);
}

int level_copy(const template_level& level, const str& name)
{
    return copy_row(name, level.domain_text(), level.account_text());
}

str encoded(const str& text, bool base64)
{
    return base64 ? base64_encode(text, base64_groups_per_line) : text;
}

str one_file(const template_level& level, const str& name, bool base64)
{
    table& t = tbl_webpages;
    str content, comment, original;
    // The level's own copy first, then the copies of the levels above it;
    // only the own copy brings its comment.
    int row = level_copy(level, name);
    if (row != 0)
        comment = t.get(row, col::webpages::comment);
    if (row == 0 && level.kind == level_kind::account)
        row = copy_row(name, str(level.domain, 0), str());
    if (row == 0 && level.kind != level_kind::system)
        row = copy_row(name, str(), str());
    str templ;
    if (row != 0) {
        content = t.get(row, col::webpages::content);
        original = t.get(row, col::webpages::original);
        templ = get_default_file(name, 0);
    } else {
        content = templ = get_default_file(name, level.default_domain());
    }
    return format("{\"content\":%j,\"comment\":%j,\"original\":%j,\"template\":%j}",
                  format_arg_str(encoded(content, base64)), format_arg_str(comment),
                  format_arg_str(encoded(original, base64)), format_arg_str(encoded(templ, base64)));
}

str id_name(const str& id_text, bool domain)
{
    const int id = id_text.to_int();
    if (id <= 0)
        return str();
    return domain ? get_domain_name(id) : get_account_name(id);
}

str copy_list(const template_level& level, const template_query& q)
{
    table& t = tbl_webpages;
    resultset rows;
    switch (level.kind) {
    case level_kind::system:
        if (!q.has_domain)
            rows = t.all_rows();
        else if (q.has_user)
            rows = t.find_all_2col(col::webpages::domain, q.domain, col::webpages::user, q.user);
        else
            rows = t.find_all(col::webpages::domain, q.domain);
        break;
    case level_kind::domain:
        rows = q.has_user ? t.find_all_2col(col::webpages::domain, level.domain_text(), col::webpages::user, q.user)
                          : t.find_all(col::webpages::domain, level.domain_text());
        break;
    case level_kind::account:
        rows = t.find_all_2col(col::webpages::domain, level.domain_text(), col::webpages::user, level.account_text());
        break;
    }
    str out("[");
    bool first = true;
    for (int row : rows) {
        const str name = t.get(row, col::webpages::name);
        const bool warn = !(get_default_file(name, level.default_domain()) == t.get(row, col::webpages::original));
        const str comment = t.get(row, col::webpages::comment);
        if (!first)
            out.append_char(',');
        first = false;
        switch (level.kind) {
        case level_kind::system:
            out.append(format("{\"name\":%j,\"domain\":%j,\"user\":%j,\"comment\":%j,\"warn\":%s}",
                              format_arg_str(name), format_arg_str(id_name(t.get(row, col::webpages::domain), true)),
                              format_arg_str(id_name(t.get(row, col::webpages::user), false)),
                              format_arg_str(comment), format_arg_str(str(warn ? "true" : "false"))));
            break;
        case level_kind::domain:
            out.append(format("{\"name\":%j,\"user\":%j,\"comment\":%j,\"warn\":%s}", format_arg_str(name),
                              format_arg_str(id_name(t.get(row, col::webpages::user), false)),
                              format_arg_str(comment), format_arg_str(str(warn ? "true" : "false"))));
            break;
        case level_kind::account:
            out.append(format("{\"name\":%j,\"comment\":%j,\"warn\":%s}", format_arg_str(name),
                              format_arg_str(comment), format_arg_str(str(warn ? "true" : "false"))));
            break;
        }
    }
    out.append_char(']');
    return out;
}

void bump_level(const template_level& level, const str& text)
{
    switch (level.kind) {
    case level_kind::system:
        bump_system_version_stamp(text);
        return;
    case level_kind::domain:
        bump_domain_version_stamp(level.domain, text);
        return;
    case level_kind::account:
        bump_account_version_stamp(level.account, level.domain, text);
        return;
    }
}

void store_copy(const template_level& level, const template_query& q, const str& body)
{
    table& t = tbl_webpages;
    const json_value request = json_request_body(body);
    const str comment = json_get_string(request, str("comment"));
    str content = json_get_string(request, str("content"));
    if (q.base64())
        content = base64_decode(content);
    int row = level_copy(level, q.name);
    if (row == 0) {
        row = t.new_row(false);
        if (row == 0)
            return;  // logged by the table
        t.set(row, col::webpages::name, q.name, save::later);
        t.set(row, col::webpages::domain, level.domain_text(), save::later);
        t.set(row, col::webpages::user, level.account_text(), save::later);
        t.set(row, col::webpages::original, get_default_file(q.name, level.default_domain()), save::later);
    }
    t.set(row, col::webpages::timestamp, format_gmt_month_date(time_seconds()), save::later);
    t.set(row, col::webpages::comment, comment, save::later);
    t.set(row, col::webpages::content, content, save::later);
    t.save_row(row, false);
    load_area_codes(0, q.name);
    bump_level(level, content);
}

void serve_templates(tcp_connection& c, const template_level& level, const str& method, const str& body,
                     const str& query)
{
    const template_query q = read_query(query, level.kind);
    if (method == "GET") {
        answer_json(c, q.has_name ? one_file(level, q.name, q.base64()) : copy_list(level, q));
        return;
    }
    if ((method == "POST" || method == "PUT") && !q.name.is_empty()) {
        store_copy(level, q, body);
        answer_json(c, str("true"));
        return;
    }
    if (method == "DELETE" && !q.name.is_empty()) {
        const int row = level_copy(level, q.name);
        if (row != 0) {
            tbl_webpages.delete_row(row);
            load_area_codes(0, q.name);
        }
        bump_level(level, str());
        answer_json(c, str(row != 0 ? "true" : "false"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

} // namespace

void rest_system_webtempl(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    serve_templates(c, template_level{}, method, body, query);
}

void rest_domain_webtempl(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    serve_templates(c, template_level{level_kind::domain, domain, 0}, method, body, query);
}

void rest_user_webtempl(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    serve_templates(c, template_level{level_kind::account, get_account_domain(account), account}, method, body,
                    query);
}
