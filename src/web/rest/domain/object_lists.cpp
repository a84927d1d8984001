// The domain administrator's paged lists of the accounts of one type with a
// few live values each (service flags, paging groups, calling cards, park
// orbits, ACDs, hunt groups, conference rooms, attendants, IVR nodes, CO
// lines): one handler shape, the members differ in type, object and the
// log line of an unsupported method.
#include <set>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/srvflag/service_flags.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

using object_writer = void (*)(json_writer& w, int account, int row, int domain);

// Live call objects that the account is the application of.
int64_t call_count(int account)
{
    return tbl_cobjs.count(col::cobjs::iu, str(account, 0));
}

void name_and_display(json_writer& w, int account)
{
    w.text("name", get_account_name(account));
    w.text("display", format_display_name(account));
}

// The blank-separated pieces of a cell, empty pieces skipped.
template <typename F>
void for_each_name(const str& text, F&& f)
{
    int from = 0;
    const int n = text.length();
    for (int i = 0; i <= n; i++) {
        if (i == n || text.at(i) == ' ') {
            if (i > from)
                f(text.substr(from, i - from));
            from = i + 1;
        }
    }
}

void write_srvflag(json_writer& w, int account, int row, int)
{
    w.open_object();
    name_and_display(w, account);
    w.text("mode", tbl_srvflags.get(row, col::srvflags::mode));
    w.flag("state", service_flag_state(account).equals("true"));
    w.close_object();
}

void write_paging(json_writer& w, int account, int row, int)
{
    w.open_object();
    w.number("id", account);
    name_and_display(w, account);
    w.text("mode", tbl_hoots.get(row, col::hoots::mode));
    w.close_object();
}

void write_plain(json_writer& w, int account, int, int)
{
    w.open_object();
    name_and_display(w, account);
    w.close_object();
}

void write_with_calls(json_writer& w, int account, int, int)
{
    w.open_object();
    name_and_display(w, account);
    w.number("calls", call_count(account));
    w.close_object();
}

void write_orbit(json_writer& w, int account, int, int)
{
    w.open_object();
    name_and_display(w, account);
    w.open_array("calls");
    for (int call : tbl_cobjs.find_all_2col(col::cobjs::iu, str(account, 0), col::cobjs::nolog, str()))
        w.item_text(tbl_cobjs.get(call, col::cobjs::from));
    w.close_array();
    w.close_object();
}

void write_acd(json_writer& w, int account, int row, int domain)
{
    std::vector<std::pair<str, int>> agents;
    for_each_name(tbl_acds.get(row, col::acds::all_agents), [&](const str& name) {
        const int agent = find_account(domain, name);
        if (agent != 0 && is_extension(agent))
            agents.emplace_back(name, agent);
    });
    w.open_object();
    name_and_display(w, account);
    w.open_array("agents");
    for (const auto& [name, agent] : agents)
        if (acd_agent_logged_in(agent, account))
            w.item_text(name);
    w.close_array();
    w.open_array("all_agents");
    for (const auto& [name, agent] : agents)
        w.item_text(name);
    w.close_array();
    w.number("calls", call_count(account));
    w.close_object();
}

void write_hunt(json_writer& w, int account, int row, int)
{
    // Sorted by their JSON text, each once.
    std::set<std::string> agents;
    for (const str* column : {&col::hunts::st1_ext, &col::hunts::st2_ext, &col::hunts::st3_ext})
        for_each_name(tbl_hunts.get(row, *column), [&](const str& name) {
            std::string text;
            append_json_text(text, name);
            agents.insert(text);
        });
    w.open_object();
    name_and_display(w, account);
    w.key("agents");
    w.out += '[';
    bool first = true;
    for (const std::string& a : agents) {
        if (!first)
            w.out += ',';
        first = false;
        w.out += a;
    }
    w.out += ']';
    w.number("calls", call_count(account));
    w.close_object();
}

void write_conference(json_writer& w, int account, int row, int)
{
    w.open_object();
    name_and_display(w, account);
    w.text("type", tbl_conferences.get(row, col::conferences::type));
    w.number("calls", call_count(account));
    w.close_object();
}

void write_coline(json_writer& w, int account, int row, int)
{
    const int user = tbl_colines.get(row, col::colines::user).to_int();
    const str leg = tbl_colines.get(row, col::colines::leg);
    w.open_object();
    w.text("name", get_account_name(account));
    w.text("trunk", tbl_colines.get(row, col::colines::trunk));
    w.text("type", tbl_colines.get(row, col::colines::type));
    w.text("user", user != 0 ? get_account_name(user) : str());
    w.text("display", format_display_name(account));
    w.number("calls", leg.is_integer() && leg.to_int64() != 0 ? 1 : 0);
    w.close_object();
}

struct object_list {
    const char* type;
    object_writer writer;
    const char* unsupported_line;  // nullptr: no log line
};

void answer_list(tcp_connection& c, int domain, const str& method, const str& query, const object_list& list)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        if (list.unsupported_line != nullptr)
            answer_unsupported_here(c, list.unsupported_line);
        else
            http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return;
    }
    answer_account_page(c, domain, list.type, query, [&](json_writer& w, int account) {
        list.writer(w, account, tbl_users.get(account, col::users::id).to_int(), domain);
    });
}

} // namespace

void rest_domain_srvflags(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"srvflags", write_srvflag, "REST: Unsupported call for service flags"});
}

void rest_domain_paging(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"hoots", write_paging, "REST: Unsupported call for paging"});
}

void rest_domain_callingcards(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"callingcards", write_plain, "REST: Unsupported call for calling cards"});
}

void rest_domain_orbits(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"orbits", write_orbit, "REST: Unsupported call for park orbits"});
}

void rest_domain_acds(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"acds", write_acd, nullptr});
}

void rest_domain_hunts(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"hunts", write_hunt, "REST: Unsupported call for hunt groups"});
}

void rest_domain_conferences(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"conferences", write_conference, "REST: Unsupported call for conferences"});
}

void rest_domain_attendants(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"attendants", write_with_calls, "REST: Unsupported call for attendants"});
}

void rest_domain_ivrnodes(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"ivrnodes", write_plain, nullptr});
}

void rest_domain_colines(tcp_connection& c, int domain, const str& method, const str& query)
{
    answer_list(c, domain, method, query, {"colines", write_coline, "REST: Unsupported call for colines"});
}
