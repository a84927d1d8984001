// What one user sees of the shared objects of the user's own domain: the
// ACDs the user is an agent of, the park orbits the user may watch with
// their parked calls, and the service flags with the manual switch.
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/srvflag/srvflag_call.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

resultset enabled_of_type(int domain, const char* type)
{
    return find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str(type));
}

// Seconds from a "seconds.milliseconds" wall-clock text until now.
int64_t seconds_since(const str& stamp, time_ms now)
{
    const int64_t then_ms = int64_t(stamp.to_double() * 1000.0);
    const int64_t diff = int64_t(now.value) - then_ms;
    return diff / 1000;
}

bool flag_changeable(int flag, int account)
{
    return may_use_service_flag(flag, account) && !get_account_setting(flag, "mode").equals("clock");
}

} // namespace

void rest_user_acd(tcp_connection& c, int account, const str& method, const str&)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    const int domain = get_account_domain(account);
    const int outbound = tbl_users.get(account, col::users::acdani).to_int();
    std::string out = "[";
    json_writer w(out);
    for (int acd : enabled_of_type(domain, "acds")) {
        if (!acd_is_agent(account, acd))
            continue;
        w.open_object();
        w.text("type", str("acd"));
        w.text("name", get_account_name_addr(acd));
        w.text("number", get_default_ani(domain, tbl_users.get(acd, col::users::ani)));
        w.number("id", acd);
        w.flag("login", acd_agent_logged_in(account, acd));
        w.flag("outbound", acd == outbound);
        w.close_object();
    }
    out += ']';
    answer_json(c, json_text_of(out));
}

void rest_user_orbits(tcp_connection& c, int account, const str& method, const str&)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for park orbits", domain);
        return;
    }
    const time_ms now = time_ms::now();
    std::string out = "[";
    json_writer w(out);
    for (int orbit : enabled_of_type(domain, "orbits")) {
        if (!can_monitor_account(orbit, account))
            continue;
        w.open_object();
        w.text("name", get_account_name(orbit));
        w.text("display", format_display_name(orbit));
        w.open_array("calls");
        for (int call : tbl_cobjs.find_all_2col(col::cobjs::iu, str(orbit, 0), col::cobjs::nolog, str())) {
            for (int leg : tbl_legs.find_all(col::legs::ref, str(call, 0))) {
                if (tbl_legs.get(leg, col::legs::state).equals("terminated"))
                    continue;
                w.open_object();
                w.text("callerid", tbl_cobjs.get(call, col::cobjs::i3));
                w.text("from", tbl_cobjs.get(call, col::cobjs::from));
                w.text("to", tbl_cobjs.get(call, col::cobjs::to));
                w.number("duration", seconds_since(tbl_cobjs.get(call, col::cobjs::ss), now));
                w.text("owner", get_account_name(tbl_cobjs.get(call, col::cobjs::ia).to_int()));
                w.close_object();
            }
        }
        w.close_array();
        w.close_object();
    }
    out += ']';
    answer_json(c, json_text_of(out));
}

void rest_user_srvflags(tcp_connection& c, int account, const str& method, const str& query, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("GET")) {
        const resultset flags = enabled_of_type(domain, "srvflags");
        std::map<str, int> names;
        int first_page = 0, page_size = 0;
        if (select_list_page(query, flags, names, first_page, page_size)) {
            answer_json(c, str(page_size, 0));
            return;
        }
        const int64_t skip = page_size > 0 ? int64_t(first_page) * page_size : 0;
        std::string out = "[";
        json_writer w(out);
        int64_t index = 0;
        int built = 0;
        for (const auto& [name, flag] : names) {
            if (built >= page_size)
                break;
            if (index++ < skip)
                continue;
            w.open_object();
            w.text("name", get_account_name(flag));
            w.text("display", format_display_name(flag));
            w.text("mode", get_account_setting(flag, "mode"));
            w.flag("change", flag_changeable(flag, account));
            w.flag("state", service_flag_state(flag).equals("true"));
            w.close_object();
            built++;
        }
        out += ']';
        answer_json(c, json_text_of(out));
        return;
    }
    if (method.equals("POST")) {
        str name;
        get_query_param(query, str("name"), name);
        const int flag = find_account(domain, name);
        const json_value request = json_request_body(body);
        const int row = flag != 0 ? tbl_users.get(flag, col::users::id).to_int() : 0;
        if (flag == 0 || !tbl_users.get(flag, col::users::type).equals("srvflags") ||
            !flag_changeable(flag, account) || !json_has_string(request, str("state"))) {
            answer_json(c, str("false"));
            return;
        }
        const str state = json_get_string(request, str("state"));
        if (state.equals(tbl_srvflags.get(row, col::srvflags::state))) {
            answer_json(c, str("false"));
            return;
        }
        tbl_srvflags.set(row, col::srvflags::state, state, save::now_and_notify);
        service_flag_changed(flag, state);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, "REST: Unsupported call for service flags");
}
