#include "web/rest_users/acd_records.h"

#include <cstdint>
#include <map>
#include <vector>

#include "core/format.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/date_formats.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_acd = "REST: Unsupported call for ACD";
const char* const unsupported_info = "REST: Unsupported call for ACD info";

str id_text(int id) { return str(id, 0); }

bool domain_hides_calls(int domain)
{
    return tbl_cdr.find_first_2col(col::cdr::d, id_text(domain), col::cdr::n, str("true")) > 0;
}

// The rating of the record's call and whether the call is hidden.
struct call_mark {
    str rating;
    bool hidden = false;
};
call_mark mark_of(int record)
{
    call_mark m;
    const int call = tbl_cdr.find_first(col::cdr::i, tbl_cdri.get(record, col::cdri::cid));
    if (call > 0) {
        m.rating = tbl_cdr.get(call, col::cdr::r);
        m.hidden = tbl_cdr.get(call, col::cdr::n).equals("true");
    }
    return m;
}

int64_t whole_seconds(int64_t ms) { return (ms + 500) / 1000; }

// Every digit of a ms text counts: an outsized or negative text reads as 0.
int64_t ms_of(const str& text)
{
    const int64_t value = text.to_int64();
    return value > 0 ? value : 0;
}

str record_json(int record, const str& rating)
{
    const int agent = tbl_cdri.get(record, col::cdri::e).to_int();
    str start = tbl_cdri.get(record, col::cdri::s);
    // The start goes into the answer as a number: anything else would make
    // the whole array unreadable.
    bool number = !start.is_empty();
    for (int i = 0; i < start.length(); i++)
        if (!((start.at(i) >= '0' && start.at(i) <= '9') || start.at(i) == '.'))
            number = false;
    if (!number)
        start = str("0");
    return format("{\"start\":%s,\"from\":%j,\"to\":%j,\"agent\":%j,\"rating\":%j,\"duration\":{\"ivr\":%d,"
                  "\"ring\":%d,\"talk\":%d,\"hold\":%d}}",
                  format_arg_str(start), format_arg_str(tbl_cdri.get(record, col::cdri::f)),
                  format_arg_str(tbl_cdri.get(record, col::cdri::t)),
                  format_arg_str(agent > 0 ? get_account_name_addr(agent) : str()), format_arg_str(rating),
                  format_arg_int64(whole_seconds(ms_of(tbl_cdri.get(record, col::cdri::di)))),
                  format_arg_int64(whole_seconds(ms_of(tbl_cdri.get(record, col::cdri::dr)))),
                  format_arg_int64(whole_seconds(ms_of(tbl_cdri.get(record, col::cdri::dt)))),
                  format_arg_int64(whole_seconds(ms_of(tbl_cdri.get(record, col::cdri::dh)))));
}

const char* exit_key(const str& reason)
{
    static const char* const codes[][2] = {
        {"rw", "redirect_waiting"}, {"rr", "redirect_ringing"}, {"ra", "redirect_anonymous"},
        {"hw", "hangup_waiting"},   {"hr", "hangup_ringing"},   {"user", "user_interaction"},
        {"admin", "admin_interaction"}, {"max", "max_calls"},   {"soap", "soap"},
    };
    for (const auto& code : codes)
        if (reason.equals(code[0]))
            return code[1];
    return "other";
}

const char* const exit_keys[] = {"redirect_waiting", "redirect_ringing", "redirect_anonymous", "hangup_waiting",
                                 "hangup_ringing",   "user_interaction", "admin_interaction",  "max_calls",
                                 "soap",             "other"};

bool is_day(const str& date)
{
    if (date.length() != 8)
        return false;
    for (int i = 0; i < 8; i++)
        if (date.at(i) < '0' || date.at(i) > '9')
            return false;
    return true;
}

} // namespace

void rest_acd_cdr(tcp_connection& c, int acd, const str& method, const str&, const str& query)
{
    const int domain = get_account_domain(acd);
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, unsupported_acd, domain);
        return;
    }
    const bool hiding = domain_hides_calls(domain);
    str page_text, size_text;
    get_query_params2(query, str("page"), page_text, str("size"), size_text);
    const int64_t page = page_text.is_empty() ? 1 : page_text.to_int64();
    const int64_t size = size_text.is_empty() ? 30 : size_text.to_int64();
    std::vector<str> items;
    if (page >= 1 && size >= 1 && page <= INT64_MAX / size) {
        const int64_t first = (page - 1) * size;
        int64_t position = 0;
        const resultset rows = tbl_cdri.find_all(col::cdri::u, id_text(acd));
        for (auto it = rows.crbegin(); it != rows.crend() && int64_t(items.size()) < size; ++it) {
            const int record = *it;
            call_mark m;
            if (hiding) {
                m = mark_of(record);
                if (m.hidden)
                    continue;
            }
            if (position++ < first)
                continue;
            if (!hiding)
                m = mark_of(record);
            items.push_back(record_json(record, m.rating));
        }
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}

void rest_acd_stat(tcp_connection& c, int acd, const str& method, const str&, const str& query)
{
    const int domain = get_account_domain(acd);
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, unsupported_acd, domain);
        return;
    }
    const bool hiding = domain_hides_calls(domain);
    str date, days_text, idle_text;
    get_query_params3(query, str("date"), date, str("days"), days_text, str("idle"), idle_text);
    const int64_t idle_limit = idle_text.is_empty() ? 28800 : idle_text.to_int64();
    const int64_t idle_limit_ms = idle_limit <= 0 ? 0 : idle_limit > INT64_MAX / 1000 ? INT64_MAX : idle_limit * 1000;
    int64_t days = days_text.to_int64();
    if (days == 0)
        days = 1;

    std::map<str, acd_agent_sums> agents;
    std::map<str, int64_t> exits;
    auto count_row = [&](int record) {
        if (hiding && mark_of(record).hidden)
            return;
        const str missed = tbl_cdri.get(record, col::cdri::im);
        int from = 0;
        for (int i = 0; i <= missed.length(); i++) {
            if (i < missed.length() && missed.at(i) != ' ')
                continue;
            if (i > from) {
                const str name = get_account_name(missed.substr(from, i - from).to_int());
                if (!name.is_empty())
                    agents[name].missed++;
            }
            from = i + 1;
        }
        const str name = get_account_name(tbl_cdri.get(record, col::cdri::e).to_int());
        const int64_t talk = ms_of(tbl_cdri.get(record, col::cdri::dt));
        if (name.is_empty() || talk <= 0) {
            exits[str(exit_key(tbl_cdri.get(record, col::cdri::r)))]++;
            return;
        }
        acd_agent_sums& a = agents[name];
        a.calls++;
        a.ivr += ms_of(tbl_cdri.get(record, col::cdri::di));
        a.ring += ms_of(tbl_cdri.get(record, col::cdri::dr));
        a.talk += talk;
        a.hold += ms_of(tbl_cdri.get(record, col::cdri::dh));
        const int64_t idle = ms_of(tbl_cdri.get(record, col::cdri::dl));
        if (idle < idle_limit_ms) {
            a.idle_calls++;
            a.idle_sum += idle;
        }
    };

    if (days > 0 && date.is_empty()) {
        for (int record : tbl_cdri.find_all(col::cdri::u, id_text(acd)))
            count_row(record);
    } else if (days > 0 && is_day(date)) {
        // No record is older than the ACD's oldest day: the loop ends there
        // instead of walking back through every day asked for. The oldest
        // day takes a walk through all the ACD's records, so it is sought
        // only when a second day is asked for.
        str oldest;
        for (int64_t pass = 0; pass < days; pass++) {
            if (pass == 1)
                for (int record : tbl_cdri.find_all(col::cdri::u, id_text(acd))) {
                    const str day = tbl_cdri.get(record, col::cdri::ds);
                    if (is_day(day) && (oldest.is_empty() || day < oldest))
                        oldest = day;
                }
            if (pass > 0 && (oldest.is_empty() || date < oldest))
                break;
            for (int record : tbl_cdri.find_all_2col(col::cdri::u, id_text(acd), col::cdri::ds, date))
                count_row(record);
            date = get_previous_day(date);
            if (!is_day(date))
                break;
        }
    }

    answer_json(c, acd_stat_json(agents, exits));
}

const char* acd_exit_key(const str& reason)
{
    return exit_key(reason);
}

str acd_stat_json(const std::map<str, acd_agent_sums>& agents, const std::map<str, int64_t>& exits)
{
    str agent_list;
    for (const auto& [name, a] : agents) {
        const str item = format("{\"agent\":%j,\"calls\":%d,\"missed\":%d,\"ivr\":%d,\"ring\":%d,\"talk\":%d,"
                                "\"hold\":%d,\"idle\":{\"calls\":%d,\"duration\":%d}}",
                                format_arg_str(name), format_arg_int64(a.calls), format_arg_int64(a.missed),
                                format_arg_int64(whole_seconds(a.ivr)), format_arg_int64(whole_seconds(a.ring)),
                                format_arg_int64(whole_seconds(a.talk)), format_arg_int64(whole_seconds(a.hold)),
                                format_arg_int64(a.idle_calls),
                                format_arg_int64(a.idle_calls == 0 ? 0 : (a.idle_sum + 500) / a.idle_calls));
        agent_list = agent_list.is_empty() ? item : agent_list + str(",") + item;
    }
    str out = format("{\"agents\":[%s]", format_arg_str(agent_list));
    for (const char* key : exit_keys) {
        const auto found = exits.find(str(key));
        out += format(",%j:%d", format_arg_str(str(key)), format_arg_int64(found == exits.end() ? 0 : found->second));
    }
    out += str("}");
    return out;
}

void rest_user_acdcdr(tcp_connection& c, int account, const str& method, const str&, const str& query)
{
    str page_text, size_text, acd_name, day;
    get_query_params4(query, str("page"), page_text, str("size"), size_text, str("acd"), acd_name, str("day"), day);
    const int domain = get_account_domain(account);
    const int acd = acd_name.is_empty() ? 0 : find_account(domain, acd_name);
    if (!check_acd_access(c, account, acd)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, unsupported_info, domain);
        return;
    }
    const resultset rows = day.is_empty()
                               ? tbl_cdri.find_all(col::cdri::u, id_text(acd))
                               : tbl_cdri.find_all_2col(col::cdri::u, id_text(acd), col::cdri::ds, day);
    if (page_text.is_empty()) {
        int64_t hidden = 0;
        if (domain_hides_calls(domain))
            for (int record : rows)
                if (mark_of(record).hidden)
                    hidden++;
        answer_json(c, format("%d", format_arg_int64(int64_t(rows.size()) - hidden)));
        return;
    }
    int64_t index = page_text.to_int64() - 1;
    if (index < 0)
        index = 0;
    int64_t size = size_text.to_int64();
    if (size < 1)
        size = 50;
    const int64_t first = index <= INT64_MAX / size - 1 ? index * size : INT64_MAX;
    const int64_t end = first == INT64_MAX ? INT64_MAX : first + size;
    std::vector<str> items;
    int64_t position = 0;
    for (auto it = rows.crbegin(); it != rows.crend() && position < end; ++it, ++position) {
        if (position < first)
            continue;
        const int record = *it;
        const call_mark m = mark_of(record);
        if (m.hidden)
            continue;
        std::vector<str> missed;
        const str im = tbl_cdri.get(record, col::cdri::im);
        int from = 0;
        for (int i = 0; i <= im.length(); i++) {
            if (i < im.length() && im.at(i) != ' ')
                continue;
            if (i > from) {
                const int id = im.substr(from, i - from).to_int();
                if (is_extension(id))
                    missed.push_back(format("%j", format_arg_str(get_account_name(id))));
            }
            from = i + 1;
        }
        str object("{");
        bool first_member = true;
        auto member = [&](const char* key, const str& value) {
            object += format("%s%j:%j", format_arg_cstr(first_member ? "" : ","), format_arg_str(str(key)),
                             format_arg_str(value));
            first_member = false;
        };
        const int agent = tbl_cdri.get(record, col::cdri::e).to_int();
        member("id", tbl_cdri.get(record, col::cdri::cid));
        member("extension", agent > 0 ? get_account_name(agent) : str());
        member("from", tbl_cdri.get(record, col::cdri::f));
        member("to", tbl_cdri.get(record, col::cdri::t));
        member("language", tbl_cdri.get(record, col::cdri::l));
        member("code", tbl_cdri.get(record, col::cdri::c));
        member("start", tbl_cdri.get(record, col::cdri::s));
        member("ivr", tbl_cdri.get(record, col::cdri::di));
        member("ring", tbl_cdri.get(record, col::cdri::dr));
        member("talk", tbl_cdri.get(record, col::cdri::dt));
        member("hold", tbl_cdri.get(record, col::cdri::dh));
        member("idle", tbl_cdri.get(record, col::cdri::dl));
        member("reason", tbl_cdri.get(record, col::cdri::r));
        member("codec", tbl_cdri.get(record, col::cdri::ic));
        member("rating", m.rating);
        object += format(",\"missed\":%j}", format_arg_json_list(missed));
        items.push_back(object);
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}
