// rest/system/parameters, rest/domain/D/parameters and
// rest/user/U/parameters: the provisioning parameters that the
// plug-and-play description declares, each with the override of one level
// (the system, a domain, an account) in table "pnp_parms". The template
// expander takes the most specific override when it next runs; nothing is
// reloaded here.
//
// Main thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for admins";

// One level's override rows: the system (domain 0, account 0), a domain
// (account 0) or an account of its domain.
enum class level_kind { system, domain, account };
struct parameter_level {
    level_kind kind = level_kind::system;
    int domain = 0;
    int account = 0;
};

str decimal(int id)
{
    return str(id, 0);
}

// The level's own row of the name, 0 when it has none.
int own_row(const parameter_level& level, const str& name)
{
    table& t = tbl_pnp_parms;
    switch (level.kind) {
    case level_kind::account:
        return t.find_first_2col(col::pnp_parms::user, decimal(level.account), col::pnp_parms::name, name);
    case level_kind::domain:
        return t.find_first_3col(col::pnp_parms::domain, decimal(level.domain), col::pnp_parms::user, str(),
                                 col::pnp_parms::name, name);
    case level_kind::system:
        return t.find_first_2col(col::pnp_parms::domain, str(), col::pnp_parms::name, name);
    }
    return 0;
}

// What the level inherits when it has no override of its own: the
// domain's row (for an account), else the system's, else the declared
// default.
str inherited_value(const parameter_level& level, const str& name, const pnp_parameter_definition& d)
{
    table& t = tbl_pnp_parms;
    int row = 0;
    if (level.kind == level_kind::account)
        row = t.find_first_3col(col::pnp_parms::user, str(), col::pnp_parms::domain, decimal(level.domain),
                                col::pnp_parms::name, name);
    if (row == 0)
        row = t.find_first_3col(col::pnp_parms::user, str(), col::pnp_parms::domain, str(), col::pnp_parms::name,
                                name);
    return row != 0 ? t.get(row, col::pnp_parms::value) : d.value;
}

str parameter_list(const parameter_level& level)
{
    const bool system = level.kind == level_kind::system;
    str out("[");
    bool first = true;
    for (const auto& [name, d] : pnp_parameter_definitions) {
        const int row = own_row(level, name);
        const str value = row != 0 ? tbl_pnp_parms.get(row, col::pnp_parms::value) : str();
        // A system row that only repeats the declared default is no
        // override: the description file's load writes such rows itself.
        const bool override = row != 0 && (!system || !(value == d.value));
        const str fallback = system ? d.value : inherited_value(level, name, d);
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"override\":%s,\"value\":%j,\"textarea\":%s,\"display\":%j,\"vendor\":%j,"
                          "\"default\":%j}",
                          format_arg_str(name), format_arg_str(str(override ? "true" : "false")),
                          format_arg_str(value), format_arg_str(str(d.textarea ? "true" : "false")),
                          format_arg_str(d.display), format_arg_str(d.vendor), format_arg_str(fallback)));
    }
    out.append_char(']');
    return out;
}

void clear_override(const parameter_level& level, const str& name)
{
    table& t = tbl_pnp_parms;
    switch (level.kind) {
    case level_kind::account:
        t.delete_where_2col(col::pnp_parms::user, decimal(level.account), col::pnp_parms::name, name);
        return;
    case level_kind::domain:
        t.delete_where_3col(col::pnp_parms::domain, decimal(level.domain), col::pnp_parms::user, str(),
                            col::pnp_parms::name, name);
        return;
    case level_kind::system:
        t.delete_where_2col(col::pnp_parms::domain, str(), col::pnp_parms::name, name);
        return;
    }
}

void set_override(const parameter_level& level, const str& name, const str& value)
{
    table& t = tbl_pnp_parms;
    const int row = own_row(level, name);
    if (row != 0) {
        t.set(row, col::pnp_parms::value, value, save::now_and_notify);
        return;
    }
    const int made = t.new_row(false);
    if (made == 0)
        return;  // logged by the table
    if (level.kind == level_kind::account)
        t.set(made, col::pnp_parms::user, decimal(level.account), save::later);
    if (level.kind != level_kind::system)
        t.set(made, col::pnp_parms::domain, decimal(level.domain), save::later);
    t.set(made, col::pnp_parms::name, name, save::later);
    t.set(made, col::pnp_parms::value, value, save::now_and_notify);
}

void post_parameter(const parameter_level& level, const str& body)
{
    const json_value request = json_request_body(body);
    const str name = json_get_string(request, str("name"));
    str value = json_get_string(request, str("value"));
    auto d = pnp_parameter_definitions.find(name);
    if (d != pnp_parameter_definitions.end() && !d->second.textarea)
        value = value.trim(str(" \t\r\n"));
    if (value.is_empty())
        clear_override(level, name);
    else
        set_override(level, name, value);
}

void serve_parameters(tcp_connection& c, const parameter_level& level, const str& method, const str& body,
                      const str& query)
{
    if (method == "GET") {
        answer_json(c, parameter_list(level));
        return;
    }
    if (method == "POST") {
        post_parameter(level, body);
        answer_json(c, str("true"));
        return;
    }
    if (method == "DELETE" && level.kind != level_kind::system) {
        str name;
        get_query_param(query, str("name"), name);
        const int row = own_row(level, name);
        if (row != 0) {
            tbl_pnp_parms.delete_row(row);
            answer_json(c, str("true"));
            return;
        }
    }
    answer_unsupported_here(c, unsupported_line);
}

} // namespace

void rest_system_parameters(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    serve_parameters(c, parameter_level{}, method, body, str());
}

void rest_domain_parameters(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    serve_parameters(c, parameter_level{level_kind::domain, domain, 0}, method, body, query);
}

void rest_user_parameters(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    serve_parameters(c, parameter_level{level_kind::account, get_account_domain(account), account}, method, body, query);
}
