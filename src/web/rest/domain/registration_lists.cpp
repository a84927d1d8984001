// The registrar's bindings over REST: an account's registrations,
// subscriptions and push wake-ups (listed, a static binding added, one
// deleted), and the registrations of a whole domain for its administrator.
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registration_seams.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

namespace reg = col::registrations;
namespace fcm = col::fcmregs;

str account_name_or_text(const str& id)
{
    return id.is_integer() && id.to_int() != 0 ? get_account_name(id.to_int()) : id;
}

// Whole seconds from now until the row's time; 0 for an empty cell.
int64_t seconds_until(const str& hex, time_ns now)
{
    return hex.is_empty() ? 0 : ns_diff_seconds(time_from_hex(hex), now);
}

void list_account(tcp_connection& c, int account)
{
    const time_ns now = monotonic_now();
    const str key(account, 0);
    std::string out = "[";
    json_writer w(out);
    // The set is taken before the first expired row goes.
    const resultset rows = tbl_registrations.find_all(reg::fuser, key);
    for (int row : rows) {
        const str date = tbl_registrations.get(row, reg::date);
        const int64_t left = seconds_until(date, now);
        if (!date.is_empty() && left <= 0) {
            delete_registration(row);
            continue;
        }
        const str event = tbl_registrations.get(row, reg::event);
        w.open_object();
        w.number("id", row);
        w.text("event", event.is_empty() ? str("REGISTER") : event);
        w.text("to", account_name_or_text(tbl_registrations.get(row, reg::tuser)));
        w.text("adr", tbl_registrations.get(row, reg::adr));
        w.text("contact", tbl_registrations.get(row, reg::contact));
        w.text("user-agent", tbl_registrations.get(row, reg::user_agent));
        w.text("duration", date.is_empty() ? str() : str(left, 0));
        w.close_object();
    }
    const str name = get_account_name(account);
    for (int row : tbl_fcmregs.find_all(fcm::user, key)) {
        const str token = tbl_fcmregs.get(row, fcm::token);
        w.open_object();
        w.number("id", row);
        w.text("event", str("wakeup"));
        w.text("to", name);
        w.text("contact", token);
        w.text("user-agent", tbl_fcmregs.get(row, fcm::ua));
        w.text("token", token);
        w.close_object();
    }
    out += ']';
    answer_json(c, json_text_of(out));
}

void add_static_binding(tcp_connection& c, int account, const str& body)
{
    const str euse = get_account_setting(account, "euse");
    if (euse.equals("noreg") || euse.equals("mailbox") || euse.equals("app")) {
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return;
    }
    const json_value request = json_request_body(body);
    const str adr = json_get_string(request, str("adr"));
    if (adr.is_empty()) {
        answer_json(c, str("false"));
        return;
    }
    const int domain = get_account_domain(account);
    const str name = get_account_name(account);
    const str key(account, 0);
    const int row = tbl_registrations.new_row(false);
    if (row == 0) {
        answer_json(c, str("false"));
        return;
    }
    tbl_registrations.set(row, reg::domain, str(domain, 0), save::later);
    tbl_registrations.set(row, reg::from, name, save::later);
    tbl_registrations.set(row, reg::to, name, save::later);
    tbl_registrations.set(row, reg::fuser, key, save::later);
    tbl_registrations.set(row, reg::tuser, key, save::later);
    tbl_registrations.set(row, reg::contact, adr, save::later);
    tbl_registrations.set(row, reg::event, json_get_string(request, str("event")).to_lower(), save::later);
    tbl_registrations.save_row(row, true);
    const str d(domain, 0);
    add_max_registrations(domain, account, int(tbl_registrations.size()),
                          int(tbl_registrations.count(reg::event, str())), int(tbl_registrations.count(reg::domain, d)),
                          int(tbl_registrations.count_2col(reg::domain, d, reg::event, str())),
                          int(tbl_registrations.count(reg::fuser, key)),
                          int(tbl_registrations.count_2col(reg::fuser, key, reg::event, str())));
    answer_json(c, str("true"));
}

void delete_binding(tcp_connection& c, int account, const str& query)
{
    str id, event;
    get_query_params2(query, str("id"), id, str("event"), event);
    const str key(account, 0);
    const int row = id.is_integer() ? id.to_int() : 0;
    if (row > 0) {
        if (event.equals("wakeup")) {
            if (tbl_fcmregs.row_exists(row) && tbl_fcmregs.get(row, fcm::user).equals(key))
                tbl_fcmregs.delete_row(row);
        } else if (tbl_registrations.row_exists(row) && (tbl_registrations.get(row, reg::fuser).equals(key) ||
                                                         tbl_registrations.get(row, reg::tuser).equals(key))) {
            end_registration(row, 0);
        }
    }
    answer_json(c, str("true"));
}

} // namespace

void rest_user_registration(tcp_connection& c, int account, const str& method, const str& query, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (method.equals("GET"))
        list_account(c, account);
    else if (method.equals("POST"))
        add_static_binding(c, account, body);
    else if (method.equals("DELETE"))
        delete_binding(c, account, query);
    else
        answer_unsupported_here(c, "REST: Unsupported call");
}

void rest_domain_registrations(tcp_connection& c, int domain, const str& method, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
        return;
    }
    const time_ns now = monotonic_now();
    const str d(domain, 0);
    std::string out = "[";
    json_writer w(out);
    for (int row : tbl_registrations.find_all_2col(reg::domain, d, reg::event, str())) {
        w.open_object();
        w.number("id", row);
        w.text("user", get_account_name(tbl_registrations.get(row, reg::fuser).to_int()));
        w.text("ua", tbl_registrations.get(row, reg::user_agent));
        w.number("duration", seconds_until(tbl_registrations.get(row, reg::date), now));
        const str start = tbl_registrations.get(row, reg::start);
        w.number("total", start.is_empty() ? 0 : ns_diff_seconds(now, time_from_hex(start)));
        w.text("www", tbl_registrations.get(row, reg::www));
        w.text("username", tbl_registrations.get(row, reg::un));
        w.text("contact", tbl_registrations.get(row, reg::contact));
        w.text("adr", tbl_registrations.get(row, reg::adr));
        w.close_object();
    }
    for (int row : tbl_fcmregs.find_all(fcm::domain, d)) {
        const str token = tbl_fcmregs.get(row, fcm::token);
        w.open_object();
        w.number("id", row);
        w.text("event", str("wakeup"));
        w.text("user", get_account_name(tbl_fcmregs.get(row, fcm::user).to_int()));
        w.text("contact", token);
        w.text("ua", tbl_fcmregs.get(row, fcm::ua));
        w.text("token", token);
        w.close_object();
    }
    out += ']';
    answer_json(c, json_text_of(out));
}
