// A domain's dial plans over REST: the list of those it can use (or the
// area codes), creating one by name, deleting one nothing uses, and reading
// or replacing one plan with its entries.
//
// Tenants stay apart: a plan named by id must be the domain's own unless a
// system administrator asks, and an entry routes only to a trunk of the
// domain, a global trunk, or one of the special trunk texts.
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/leg/leg_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

namespace dp = col::dial_plan;
namespace dpe = col::dial_plan_entry;

const char* const settings_line = "REST: Unsupported call for domain settings";
const char* const userlist_line = "REST: Unsupported call for domain userlist";

int plan_owner(int plan)
{
    return tbl_dial_plan.get(plan, dp::domain).to_int();
}

bool plan_access(tcp_connection& c, int domain)
{
    const bool allowed = ctrl_read_registry(setting::dp_dom_admin).equals("false") ? check_system_admin(c)
                                                                                    : check_domain_admin(c, domain);
    if (!allowed)
        answer_forbidden(c);
    return allowed;
}

void list_plans(tcp_connection& c, int domain, const str& query)
{
    str area;
    get_query_param(query, str("area"), area);
    std::string out = "[";
    json_writer w(out);
    if (area.equals("true")) {
        for (const auto& [name, description] : get_area_descriptions()) {
            w.open_object();
            w.text("name", name);
            w.text("description", description);
            w.close_object();
        }
    } else {
        resultset plans = tbl_dial_plan.find_all(dp::domain, str(domain, 0));
        for (int row : tbl_dial_plan.find_all(dp::global, str("true")))
            plans.insert(row);
        for (int plan : plans) {
            const bool global = tbl_dial_plan.get(plan, dp::global).equals("true");
            w.open_object();
            w.text("name", tbl_dial_plan.get(plan, dp::name));
            w.text("value", str(plan, 0));
            w.flag("global", global);
            w.flag("local", plan_owner(plan) == domain);
            w.flag("indomain", global);
            w.flag("inuse", !list_dial_plan_users(plan).is_empty());
            w.close_object();
        }
    }
    out += ']';
    answer_json(c, json_text_of(out));
}

void create_plan(tcp_connection& c, int domain, const str& body)
{
    const str name = json_get_string(json_request_body(body), str("name"));
    if (name.is_empty() || tbl_dial_plan.find_first_2col(dp::domain, str(domain, 0), dp::name, name) != 0) {
        answer_unsupported_here(c, settings_line);
        return;
    }
    const int plan = tbl_dial_plan.new_row(false);
    if (plan == 0) {
        answer_unsupported_here(c, settings_line);
        return;
    }
    tbl_dial_plan.set(plan, dp::domain, str(domain, 0), save::later);
    tbl_dial_plan.set(plan, dp::name, name, save::now);
    answer_json(c, str(plan, 0));
}

void delete_plan(tcp_connection& c, int domain, const str& query)
{
    str id;
    get_query_param(query, str("id"), id);
    const int plan = id.is_integer() ? id.to_int() : 0;
    const bool allowed = plan > 0 && tbl_dial_plan.row_exists(plan) &&
                         (plan_owner(plan) == domain ||
                          (is_system_administrator(c) && tbl_dial_plan.get(plan, dp::global).equals("true")));
    if (!allowed) {
        answer_unsupported_here(c, settings_line);
        return;
    }
    const str users = list_dial_plan_users(plan);
    if (users.is_empty()) {
        tbl_dial_plan.delete_row(plan);
        answer_json(c, str("true"));
        return;
    }
    PBX_LOG_DOMAIN(fac_webserver, 1, domain, "REST: Cannot delete dial plan because it is still in use: %s",
                   format_arg_str(users));
    answer_json(c, str("false"));
}

void read_plan(tcp_connection& c, int plan, const str& plan_text)
{
    std::string out = "{";
    json_writer w(out);
    w.text("name", tbl_dial_plan.get(plan, dp::name));
    w.flag("global", tbl_dial_plan.get(plan, dp::global).equals("true"));
    w.text("glob", tbl_dial_plan.get(plan, dp::glob));
    w.flag("dnc", !tbl_dial_plan.get(plan, dp::dnc).equals("false"));
    w.text("starcodes", tbl_dial_plan.get(plan, dp::starcodes));
    w.flag("internal", !tbl_dial_plan.get(plan, dp::internal).equals("false"));
    w.open_array("dps");
    for (int e : tbl_dial_plan_entry.find_all(dpe::id, plan_text)) {
        w.open_object();
        w.text("id", str(e, 0));
        for (const str* column : {&dpe::preference, &dpe::trunk, &dpe::pattern, &dpe::replacement, &dpe::cmc,
                                  &dpe::sf, &dpe::dis})
            w.text(std::string(column->data(), size_t(column->length())).c_str(),
                   tbl_dial_plan_entry.get(e, *column));
        w.close_object();
    }
    w.close_array();
    out += '}';
    answer_json(c, json_text_of(out));
}

// The trunk texts an entry of the domain may route to.
bool trunk_usable(const str& trunk, int domain)
{
    if (trunk.is_empty() || trunk.equals("-") || trunk.equals("+") || trunk.equals("*"))
        return true;
    const int row = trunk.is_integer() ? trunk.to_int() : 0;
    if (row <= 0 || !tbl_trunks.row_exists(row))
        return false;
    return tbl_trunks.get(row, col::trunks::domain).to_int() == domain ||
           tbl_trunks.get(row, col::trunks::global).equals("true");
}

void change_plan(tcp_connection& c, int domain, int plan, const str& plan_text, const str& body)
{
    const json_value request = json_request_body(body);
    const bool system_admin = is_system_administrator(c);
    const json_value& list = json_get_array(request, str("dps"));
    // An entry routing to a trunk the domain may not use refuses the whole
    // change before anything is written: dropping that entry alone and
    // answering "true" had the page say "Saved." for a plan that lost it.
    if (!system_admin)
        for (const json_value& item : list.array()) {
            const str trunk = json_get_string(item, str("trunk"));
            if (!trunk_usable(trunk, domain)) {
                PBX_LOG_DOMAIN(fac_webserver, 4, domain,
                               "REST: Dial plan entry refused, the domain may not use trunk %s",
                               format_arg_str(trunk));
                answer_forbidden(c);
                return;
            }
        }
    const auto& members = request.object();
    auto member_of_kind = [&](const char* name, int kind) -> const json_value* {
        auto found = members.find(str(name));
        return found != members.end() && found->second.kind == kind ? &found->second : nullptr;
    };
    for (const char* name : {"name", "glob", "starcodes"})
        if (const json_value* v = member_of_kind(name, json_string))
            tbl_dial_plan.set(plan, str(name), v->text, save::now);
    for (const char* name : {"global", "dnc", "internal"})
        if (const json_value* v = member_of_kind(name, json_bool))
            tbl_dial_plan.set(plan, str(name), str(v->flag ? "true" : "false"), save::now);

    resultset existing = tbl_dial_plan_entry.find_all(dpe::id, plan_text);
    for (const json_value& item : list.array()) {
        const str id = json_get_string(item, str("id"));
        const int wanted = id.is_integer() ? id.to_int() : json_get_int(item, str("id"));
        const bool known = wanted > 0 && existing.contains(wanted);
        if (known)
            existing.erase(wanted);
        const int entry = known ? wanted : tbl_dial_plan_entry.new_row(false);
        if (entry == 0)
            break;
        if (!known)
            tbl_dial_plan_entry.set(entry, dpe::id, plan_text, save::later);
        for (const str* column :
             {&dpe::preference, &dpe::trunk, &dpe::pattern, &dpe::replacement, &dpe::cmc, &dpe::sf, &dpe::dis})
            tbl_dial_plan_entry.set(entry, *column, json_get_string(item, *column),
                                    column == &dpe::dis ? save::now : save::later);
    }
    for (int e : resultset(existing))
        tbl_dial_plan_entry.delete_row(e);
    answer_json(c, str("true"));
}

} // namespace

void rest_domain_dialplans(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (method.equals("GET")) {
        if (!check_domain_admin(c, domain)) {
            answer_forbidden(c);
            return;
        }
        list_plans(c, domain, query);
        return;
    }
    if (!plan_access(c, domain))
        return;
    if (method.equals("POST") || method.equals("PUT"))
        create_plan(c, domain, body);
    else if (method.equals("DELETE"))
        delete_plan(c, domain, query);
    else
        answer_unsupported_here(c, settings_line);
}

void rest_domain_edit_dialplan(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    const bool read = method.equals("GET");
    if (!read && !method.equals("POST") && !method.equals("PUT")) {
        answer_unsupported_here(c, userlist_line);
        return;
    }
    str plan_text;
    get_query_param(query, str("dialplan"), plan_text);
    const int plan = plan_text.is_integer() ? plan_text.to_int() : 0;
    if (plan <= 0 || !tbl_dial_plan.row_exists(plan) || (plan_owner(plan) != domain && !is_system_administrator(c))) {
        answer_unsupported_here(c, userlist_line);
        return;
    }
    // The entries name their plan by its number as text: one spelling only.
    const str key(plan, 0);
    if (read)
        read_plan(c, plan, key);
    else
        change_plan(c, domain, plan, key, body);
}
