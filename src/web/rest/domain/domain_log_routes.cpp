// The log records kept in memory for a domain, and the syslog lines of an
// account's devices; the audio file records and the plug-and-play dial plan
// choices of the administration pages.
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/number/phone_dial_plans.h"
#include "system/device_syslog.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

const char* const admins_line = "REST: Unsupported call for domain admins";

void write_audio_file(json_writer& w, int row, bool with_domain)
{
    w.open_object();
    w.number("id", row);
    w.text("name", tbl_audiofiles.get(row, col::audiofiles::name));
    w.text("type", tbl_audiofiles.get(row, col::audiofiles::atype));
    w.text("description", tbl_audiofiles.get(row, col::audiofiles::desc));
    if (with_domain)
        w.text("domain", tbl_audiofiles.get(row, col::audiofiles::domain));
    w.close_object();
}

} // namespace

void rest_domain_log(tcp_connection& c, int domain, const str& method, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        std::string out = "[";
        json_writer w(out);
        log_mutex.lock("rest_domain_log", 1);
        for (const log_entry& e : domain_log_state(domain).records) {
            const uint64_t ms = e.time.value;
            char ts[32];
            std::snprintf(ts, sizeof ts, "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                          static_cast<unsigned>(ms % 1000));
            w.open_object();
            w.number("level", e.level);
            w.literal("ts", ts);
            w.text("group", log_facility_name(e.facility));
            w.text("msg", e.text);
            w.text("att", e.extra);
            w.close_object();
        }
        log_mutex.unlock("rest_domain_log", 2);
        out += ']';
        answer_json(c, json_text_of(out));
    } else if (method.equals("DELETE")) {
        clear_domain_log(domain);
        answer_json(c, str("{}"));
    } else {
        answer_unsupported_here(c, admins_line);
    }
}

void rest_user_syslog(tcp_connection& c, int account, const str& method)
{
    if (!check_system_admin(c)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    answer_json(c, get_account_syslog_json(account));
}

void rest_system_audiofiles(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, admins_line);
        return;
    }
    std::string out = "[";
    json_writer w(out);
    for (int row = tbl_audiofiles.first(); row > 0; row = tbl_audiofiles.next(row))
        write_audio_file(w, row, true);
    out += ']';
    answer_json(c, json_text_of(out));
}

void rest_domain_audiofiles(tcp_connection& c, int domain, const str& method, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, admins_line);
        return;
    }
    std::string out = "[";
    json_writer w(out);
    for (int row : tbl_audiofiles.find_all(col::audiofiles::domain, str(domain, 0)))
        write_audio_file(w, row, false);
    for (int row : tbl_audiofiles.find_all(col::audiofiles::domain, str()))
        write_audio_file(w, row, false);
    out += ']';
    answer_json(c, json_text_of(out));
}

void rest_domain_pnp_dialplans(tcp_connection& c, int domain, const str& method, const str& language)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, admins_line);
        return;
    }
    std::vector<str> plans;
    write_phone_dial_plans_json(plans, language);
    std::string out = "[";
    for (size_t i = 0; i < plans.size(); i++) {
        if (i > 0)
            out += ',';
        out.append(plans[i].data(), size_t(plans[i].length()));
    }
    out += ']';
    answer_json(c, json_text_of(out));
}
