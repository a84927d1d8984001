// The statistics over REST: the system's counters, push registrations,
// call-quality chart, memory and allocation reports for a system
// administrator, and the day-long series of a domain, an account or a
// trunk for those who may see them.
#include <string>

#include "core/clock.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/records/quality_histograms.h"
#include "system/resource_usage.h"
#include "system/statistics_series.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain/trunk_access.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const stats_line = "REST: Unsupported call for stats";

struct counter_name {
    const char* type;
    const char* counter;
};

const counter_name system_counters[] = {
    {"cpu-max", "cpu_max"},
    {"cpu-avg", "cpu_avg"},
    {"memory-all", "memory_all"},
    {"memory-script", "memory_javascript"},
    {"calls", "calls_global"},
    {"legs", "legs_global"},
    {"registrations", "registrations_global"},
    {"subscriptions", "subscriptions_global"},
    {"reg-add", "reg_add_global"},
    {"reg-sub", "reg_sub_global"},
    {"sip-udp", "sip_udp"},
    {"sip-tcp", "sip_tcp"},
    {"sip-tls", "sip_tls"},
    {"http", "http_tcp"},
    {"https", "http_tls"},
    {"tcpsyn", "tcp_syn"},
    {"tftp", "tftp"},
    {"ftp", "ftp"},
    {"csta", "csta"},
    {"ldap", "ldap"},
    {"ldaps", "ldaps"},
};

void answer_data(tcp_connection& c, const str& body, const char* type)
{
    http_send_ok_response(c, body, str(type), str(), true);
}

void answer_series(tcp_connection& c, statistics_owner kind, int owner, const char* counter)
{
    answer_data(c, statistics_series_json(kind, owner, str(counter), monotonic_now()), "application/json");
}

str push_registrations_json()
{
    std::string out = "[";
    json_writer w(out);
    for (int row = tbl_fcmregs.first(); row > 0; row = tbl_fcmregs.next(row)) {
        const int account = tbl_fcmregs.get(row, col::fcmregs::user).to_int();
        const bool known = account > 0 && tbl_users.row_exists(account);
        w.open_object();
        w.text("token", tbl_fcmregs.get(row, col::fcmregs::token));
        w.text("device", tbl_fcmregs.get(row, col::fcmregs::device));
        w.number("timestamp", tbl_fcmregs.get(row, col::fcmregs::ts).to_int64());
        w.text("user", known ? get_account_name(account) : str());
        w.text("domain", known ? get_domain_name(get_account_domain(account)) : str());
        w.close_object();
    }
    out += ']';
    return json_text_of(out);
}

// The series of a domain, account or trunk: the counter of a type the
// route serves, nullptr for any other.
const char* owner_counter(const str& type, bool legs, bool registrations)
{
    if (type.equals("calls"))
        return "calls";
    if (legs && type.equals("legs"))
        return "legs";
    if (!registrations)
        return nullptr;
    if (type.equals("registrations"))
        return "registrations";
    if (type.equals("subscriptions"))
        return "subscriptions";
    if (type.equals("reg-add"))
        return "reg_add";
    if (type.equals("reg-sub"))
        return "reg_sub";
    return nullptr;
}

} // namespace

void rest_system_stats(tcp_connection& c, const str& method, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str type;
        get_query_param(query, str("type"), type);
        for (const counter_name& n : system_counters)
            if (type.equals(n.type)) {
                answer_series(c, statistics_owner::system, 0, n.counter);
                return;
            }
        if (type.equals("fcmtoken")) {
            answer_data(c, push_registrations_json(), "application/json");
            return;
        }
        if (type.equals("mos")) {
            answer_data(c, render_system_mos_image(false), "image/png");
            return;
        }
        if (type.equals("memory")) {
            answer_data(c, hooks::memory_report(), "application/json");
            return;
        }
        if (type.equals("script-memory")) {
            usage_by_location = true;
            str report;
            get_query_param(query, str("report"), report);
            if (!report.is_empty())
                usage_memory_threshold = report.to_int64() * 1024;
            answer_data(c, memory_by_location_json(), "application/json");
            return;
        }
    }
    answer_unsupported(c, stats_line, 0);
}

void rest_domain_stats(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    str type;
    get_query_param(query, str("type"), type);
    if (method.equals("GET")) {
        if (type.equals("mos")) {
            answer_data(c, render_domain_mos_image(domain, false), "image/png");
            return;
        }
        if (const char* counter = owner_counter(type, true, true)) {
            answer_series(c, statistics_owner::domain, domain, counter);
            return;
        }
    }
    answer_unsupported(c, stats_line, domain);
}

void rest_user_stats(tcp_connection& c, int account, const str& method, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    str type;
    get_query_param(query, str("type"), type);
    if (method.equals("GET")) {
        if (type.equals("mos")) {
            answer_data(c, render_extension_mos_image(account, false), "image/png");
            return;
        }
        if (const char* counter = owner_counter(type, false, true)) {
            answer_series(c, statistics_owner::account, account, counter);
            return;
        }
    }
    answer_unsupported(c, stats_line, get_account_domain(account));
}

void rest_domain_trunk_stats(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!check_trunk_access(c, domain))
        return;
    str type, trunk_text;
    get_query_params2(query, str("type"), type, str("trunk"), trunk_text);
    const int trunk = trunk_text.is_integer() ? trunk_text.to_int() : 0;
    const bool own = trunk > 0 && tbl_trunks.row_exists(trunk) &&
                     tbl_trunks.get(trunk, col::trunks::domain).to_int() == domain;
    if (method.equals("GET") && own) {
        if (type.equals("mos")) {
            answer_data(c, render_trunk_mos_image(trunk, false), "image/png");
            return;
        }
        if (const char* counter = owner_counter(type, false, false)) {
            answer_series(c, statistics_owner::trunk, trunk, counter);
            return;
        }
    }
    answer_unsupported(c, stats_line, domain);
}
