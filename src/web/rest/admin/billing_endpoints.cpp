// rest/system/billing and rest/system/mongodb: the billing plans (table
// "billcfg", the row number being the plan's id) with their rate tables in
// memory, a test run of a domain's invoice, and the MongoDB client
// connections that the call-record delivery opened. Main thread,
// ctrl_run_mutex held.
#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/monthly_invoices.h"
#include "pbx/billing/rates.h"
#include "net/connection/tcp_connection.h"
#include "pbx/outside/mongodb_client.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const billing_unsupported = "REST: Unsupported call for domain billing";

// The plan named by a query's "id": 1 to table_max_row, else 0.
int plan_number(const str& id)
{
    if (!id.is_integer())
        return 0;
    const int64_t plan = id.to_int64();
    return plan >= 1 && plan <= table_max_row ? int(plan) : 0;
}

str plan_list()
{
    str out("[");
    for (int row = tbl_billcfg.first(); row > 0; row = tbl_billcfg.next(row)) {
        if (out.length() > 1)
            out.append_char(',');
        out.append(format("{\"id\":%d,\"name\":%j}", format_arg_int(row),
                          format_arg_str(tbl_billcfg.get(row, col::billcfg::name))));
    }
    out.append_char(']');
    return out;
}

str plan_json(int plan)
{
    namespace b = col::billcfg;
    return format("{\"name\":%j,\"data\":%j,\"rates\":%j}", format_arg_str(tbl_billcfg.get(plan, b::name)),
                  format_arg_str(tbl_billcfg.get(plan, b::data)), format_arg_str(tbl_billcfg.get(plan, b::rates)));
}

// Writes the body's members into the plan (the table creates a missing row
// on the first write) and reloads its rates when they changed.
void write_plan(int plan, const json_value& body)
{
    namespace b = col::billcfg;
    if (json_has_string(body, b::name))
        tbl_billcfg.set(plan, b::name, json_get_string(body, b::name), save::later);
    if (json_has_string(body, b::data))
        tbl_billcfg.set(plan, b::data, json_get_string(body, b::data), save::later);
    if (json_has_string(body, b::rates)) {
        const str rates = json_get_string(body, b::rates);
        tbl_billcfg.set(plan, b::rates, rates, save::later);
        load_rates(plan, rates);
    }
    if (tbl_billcfg.row_exists(plan))
        tbl_billcfg.save_row(plan, true);
}

void mongodb_unsupported(tcp_connection& c)
{
    PBX_LOG(fac_webserver, 4, "REST: Unsupported call for mongodb");
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

} // namespace

void rest_system_billing(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    str id, test;
    get_query_params2(query, str("id"), id, str("test"), test);
    if (method.equals("GET")) {
        answer_json(c, id.is_empty() ? plan_list() : plan_json(plan_number(id)));
        return;
    }
    if (method.equals("POST") && !test.is_empty()) {
        const int domain = find_domain(test);
        // Without any domain the run would make a month's row for no one.
        if (domain == 0) {
            answer_unsupported_here(c, billing_unsupported);
            return;
        }
        generate_current_invoice(domain);
        answer_json(c, str("true"));
        return;
    }
    if (method.equals("POST")) {
        // An empty body names no member, as {} does; another JSON value (a
        // list, a text) is no plan at all and is refused with why.
        const json_value request = json_request_body(body);
        if (request.kind != json_object && request.kind != json_null) {
            const str why("the body is no JSON object of plan members (name, data, rates); nothing stored");
            log_rest_refusal(0, why);
            http_send_response_nocache(c, 400, str("Bad Request"), str("text/plain; charset=utf-8"), why);
            return;
        }
        // A new plan's row is written at once, so the id answered is kept
        // even when the body names no member.
        const int plan = id.is_empty() ? tbl_billcfg.new_row(true) : plan_number(id);
        if (plan == 0) {
            answer_unsupported_here(c, billing_unsupported);
            return;
        }
        write_plan(plan, request);
        answer_json(c, str(plan, 0));
        return;
    }
    if (method.equals("DELETE")) {
        const int plan = plan_number(id);
        if (plan != 0) {
            remove_rates(plan);
            tbl_billcfg.delete_row(plan);
        }
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, billing_unsupported);
}

void rest_system_mongodb(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str out("[");
        for (const str& key : mongodb_connection_keys()) {
            if (out.length() > 1)
                out.append_char(',');
            out.append(mongodb_status_json(key, *find_mongodb_connection(key)));
        }
        out.append_char(']');
        answer_json(c, out);
        return;
    }
    if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        mongodb_client* client = find_mongodb_connection(json_get_string(request, str("id")));
        const str action = json_get_string(request, str("action"));
        const int32_t port = json_get_int(request, str("port"));
        if (client != nullptr && action.equals("connect") && port >= 1 && port <= 65535) {
            mongodb_connect(*client, json_get_string(request, str("server")), port);
        } else if (client != nullptr && action.equals("close")) {
            mongodb_lost_connection(*client);
        } else if (client != nullptr && action.equals("insert")) {
            mongodb_query(*client, json_get_string(request, str("collection")),
                          base64_decode(json_get_string(request, str("document"))));
        } else {
            mongodb_unsupported(c);
            return;
        }
        answer_json(c, str("true"));
        return;
    }
    if (method.equals("DELETE")) {
        str id;
        get_query_param(query, str("id"), id);
        if (remove_mongodb_connection(id)) {
            answer_json(c, str("true"));
            return;
        }
    }
    mongodb_unsupported(c);
}
