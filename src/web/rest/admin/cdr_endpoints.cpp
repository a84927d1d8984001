// rest/system/cdrs, rest/domain/<D>/cdrs, rest/user/<U>/cdrs,
// rest/system/cdr, rest/domain/<D>/cdr and rest/domain/<D>/calls: the call
// records written when calls end, counted, paged, fetched and deleted, and
// the calls of a domain still in progress.
//
// No route of a domain or an account reads another domain's record: a
// record fetched by its number must belong to the route's domain and must
// not be private, else it reads as a missing one. Lists walk their rows
// newest first and stop at the end of the page, so a page costs what it
// shows, not what the table holds. Main thread, ctrl_run_mutex held.
#include "web/rest/admin/cdr_endpoints.h"

#include <cstdint>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/date_formats.h"
#include "pbx/number/number_mask.h"
#include "pbx/account/permissions.h"
#include "pbx/records/call_record_json.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const recs_unsupported = "REST: Unsupported call for recs";
const char* const admins_unsupported = "REST: Unsupported call for domain admins";
constexpr int64_t max_page_size = 500;
// A day range walks one day per step, one indexed search each. A range
// wider than this (a start in the year 0, an end in 9999) would make one
// request keep the control half busy for nothing: such a range tests the
// day of each record of the scope instead, which finds the same records.
constexpr int64_t max_years_walked = 10;
constexpr int max_days_walked = 366 * (max_years_walked + 2);

// "[" the texts "]": an integer text bare, any other as a JSON string.
str json_text_array(const std::vector<str>& items)
{
    str out("[");
    for (size_t n = 0; n < items.size(); n++) {
        if (n > 0)
            out.append_char(',');
        if (items[n].is_integer())
            out.append(items[n]);
        else
            out.append(format("%j", format_arg_str(items[n])));
    }
    out.append_char(']');
    return out;
}

void add_distinct(std::vector<str>& items, const str& value)
{
    for (const str& item : items)
        if (item.equals(value))
            return;
    items.push_back(value);
}

// The call's leg rows in the record's domain: distinct accounts and
// trunks in ascending row order, and the last non-empty client matter
// code of its extension legs.
struct call_legs {
    std::vector<str> extensions;
    std::vector<str> trunks;
    str cmc;
};

call_legs read_call_legs(const str& call_id, const str& domain)
{
    call_legs legs;
    // An empty Call-ID would match every leg row without one.
    if (call_id.is_empty())
        return legs;
    const resultset extension_rows = tbl_cdre.find_all_2col(col::cdre::cid, call_id, col::cdre::d, domain);
    for (auto at = extension_rows.cbegin(); at != extension_rows.cend(); ++at) {
        add_distinct(legs.extensions, tbl_cdre.get(*at, col::cdre::u));
        const str cmc = tbl_cdre.get(*at, col::cdre::cmc);
        if (!cmc.is_empty())
            legs.cmc = cmc;
    }
    const resultset trunk_rows = tbl_cdrt.find_all_2col(col::cdrt::cid, call_id, col::cdrt::d, domain);
    for (auto at = trunk_rows.cbegin(); at != trunk_rows.cend(); ++at)
        add_distinct(legs.trunks, tbl_cdrt.get(*at, col::cdrt::i));
    return legs;
}

const char* json_bool(bool value)
{
    return value ? "true" : "false";
}

// The entry of rest_system_cdr (with_cmc false) or of the lists of
// rest_cdrs (with_cmc true, "domain" only when with_domain), under the id
// given; a row that does not exist (0) gives empty texts.
str record_entry(int row, int id, bool with_domain, bool with_cmc)
{
    const str call_id = tbl_cdr.get(row, col::cdr::i);
    const str domain = tbl_cdr.get(row, col::cdr::d);
    const call_legs legs = read_call_legs(call_id, domain);
    str out = format("{\"id\":%d,\"call_id\":%j", format_arg_int(id), format_arg_str(call_id));
    if (with_domain)
        out.append(format(",\"domain\":%d", format_arg_int(domain.to_int())));
    out.append(format(",\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"end\":%j,\"rating\":%j",
                      format_arg_str(tbl_cdr.get(row, col::cdr::f)), format_arg_str(tbl_cdr.get(row, col::cdr::t)),
                      format_arg_str(tbl_cdr.get(row, col::cdr::t0)), format_arg_str(tbl_cdr.get(row, col::cdr::t1)),
                      format_arg_str(tbl_cdr.get(row, col::cdr::t2)), format_arg_str(tbl_cdr.get(row, col::cdr::r))));
    if (with_cmc)
        out.append(format(",\"cmc\":%j", format_arg_str(legs.cmc)));
    out.append(format(",\"pcap\":%s,\"extensions\":%s,\"trunks\":%s}",
                      format_arg_cstr(json_bool(!tbl_cdr.get(row, col::cdr::p).is_empty())),
                      format_arg_str(json_text_array(legs.extensions)), format_arg_str(json_text_array(legs.trunks))));
    return out;
}

// The entry of rest_domain_cdr: the requested domain's number, From and
// To with their last digits hidden when the domain asks for it.
str domain_entry(int row, int domain, int hidden_digits)
{
    const str call_id = tbl_cdr.get(row, col::cdr::i);
    const call_legs legs = read_call_legs(call_id, tbl_cdr.get(row, col::cdr::d));
    return format("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                  "\"end\":%j,\"rating\":%j,\"extensions\":%s,\"trunks\":%s}",
                  format_arg_int(row), format_arg_str(call_id), format_arg_int(domain),
                  format_arg_str(mask_number_digits(tbl_cdr.get(row, col::cdr::f), hidden_digits)),
                  format_arg_str(mask_number_digits(tbl_cdr.get(row, col::cdr::t), hidden_digits)),
                  format_arg_str(tbl_cdr.get(row, col::cdr::t0)), format_arg_str(tbl_cdr.get(row, col::cdr::t1)),
                  format_arg_str(tbl_cdr.get(row, col::cdr::t2)), format_arg_str(tbl_cdr.get(row, col::cdr::r)),
                  format_arg_str(json_text_array(legs.extensions)), format_arg_str(json_text_array(legs.trunks)));
}

// Whether the record may be shown through a route of the domain (0: the
// system's): it exists, is not private and, with a domain, is the
// domain's own.
bool record_visible(int row, int domain)
{
    if (!tbl_cdr.row_exists(row) || !tbl_cdr.get(row, col::cdr::n).is_empty())
        return false;
    return domain == 0 || tbl_cdr.get(row, col::cdr::d).to_int() == domain;
}

// The non-private records of the scope, every day.
void select_scope(resultset& out, int domain)
{
    if (domain != 0)
        tbl_cdr.select_2col(out, col::cdr::d, str(domain, 0), col::cdr::n, str());
    else
        tbl_cdr.select(out, col::cdr::n, str());
}

// The day of the oldest (lowest row) or newest record of the scope; "" when
// it has none.
str scope_day(int domain, bool oldest)
{
    int row = 0;
    if (domain == 0) {
        row = oldest ? tbl_cdr.first() : tbl_cdr.last();
    } else {
        large_table_walk walk;
        row = oldest ? tbl_cdr.first_match(walk, col::cdr::d, str(domain, 0))
                     : tbl_cdr.last_match(walk, col::cdr::d, str(domain, 0));
    }
    return row > 0 ? tbl_cdr.get(row, col::cdr::y) : str();
}

// A record number as a request writes it: blanks, an optional sign, then
// digits up to the first other byte. A number that no row can have (past
// the range of row numbers, negative) is 0, never wrapped into the number
// of another record: a DELETE of 4294967297 must not remove record 1.
int record_number(const str& text)
{
    const str t = text.trim_left(str(" \t"));
    int at = 0;
    bool negative = false;
    if (at < t.length() && (t.data()[at] == '+' || t.data()[at] == '-'))
        negative = t.data()[at++] == '-';
    int64_t value = 0;
    for (; at < t.length() && t.data()[at] >= '0' && t.data()[at] <= '9'; at++) {
        value = value * 10 + (t.data()[at] - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return negative ? 0 : int(value);
}

// "A-B" of rest_system_cdr and rest_domain_cdr: fields separated by runs of
// "-", a missing one 0.
void read_range(const str& x, int64_t& from, int64_t& to)
{
    from = x.field(0, '-').to_int64();
    to = x.field(1, '-').to_int64();
}

// The query of rest_cdrs, read as its table of names says.
struct cdr_query {
    bool has_page = false, has_size = false;
    int64_t page = 1, size = 0;
    str callid, user, start, end;
    std::vector<str> ids;
    bool has_ids = false;
};

cdr_query read_cdr_query(const str& query)
{
    cdr_query q;
    const int n = query.length();
    for (int at = 0; at <= n;) {
        int part_end = at;
        while (part_end < n && query.data()[part_end] != '&')
            part_end++;
        const str part = query.substr(at, part_end - at);
        at = part_end + 1;
        const int equals = part.find_char('=');
        if (equals < 0)
            continue;
        const str name = part.substr(0, equals);
        const str raw = part.substr_from(equals + 1);
        if (name.equals("page")) {
            q.has_page = true;
            q.page = raw.to_int();
        } else if (name.equals("size")) {
            q.has_size = true;
            q.size = raw.to_int();
        } else if (name.equals("callid")) {
            q.callid = url_decode_form(raw);
        } else if (name.equals("user")) {
            q.user = url_decode_form(raw);
        } else if (name.equals("start")) {
            q.start = url_decode_form(raw);
        } else if (name.equals("end")) {
            q.end = url_decode_form(raw);
        } else if (name.equals("id")) {
            q.has_ids = true;
            // Split at every blank, empty pieces kept.
            const str value = url_decode_form(raw);
            int piece = 0;
            for (int i = 0; i <= value.length(); i++) {
                if (i == value.length() || value.data()[i] == ' ') {
                    q.ids.push_back(value.substr(piece, i - piece));
                    piece = i + 1;
                }
            }
        }
    }
    return q;
}

// The ids of a DELETE, read as the GET reads them.
std::vector<int> query_ids(const str& query)
{
    std::vector<int> rows;
    for (const str& id : read_cdr_query(query).ids)
        rows.push_back(record_number(id));
    return rows;
}

// Whether a rest_cdrs request is admitted; refused, it is answered here. An
// account that is no administrator reads with "viewcdr" or "mancdr" and
// changes (changing: any method but GET) with "mancdr" only.
bool admit_cdrs(tcp_connection& c, int domain, int account, bool changing)
{
    if (check_system_admin(c) || (domain != 0 && check_domain_admin(c, domain)))
        return true;
    if (domain == 0 || account == 0 || !check_account_access(c, account)) {
        answer_forbidden(c);
        return false;
    }
    const bool allowed = has_permission(account, str("mancdr")) ||
                         (!changing && has_permission(account, str("viewcdr")));
    if (!allowed)
        answer_forbidden_plain(c);
    return allowed;
}

int hidden_digits_of(int domain)
{
    if (!tbl_domains.get(domain, col::domains::lastdigits).equals("true"))
        return 0;
    return ctrl_read_registry(setting::last_digits).to_int();
}

}  // namespace

str cdr_list_entry_json(int row, bool with_domain)
{
    return record_entry(row, row, with_domain, true);
}

bool cdr_matches_filter(int row, int account, const str& text)
{
    if (account != 0) {
        const str call_id = tbl_cdr.get(row, col::cdr::i);
        if (call_id.is_empty() ||
            tbl_cdre.find_first_3col(col::cdre::cid, call_id, col::cdre::d, tbl_cdr.get(row, col::cdr::d),
                                     col::cdre::u, str(account, 0)) == 0)
            return false;
    }
    if (!text.is_empty() && tbl_cdr.get(row, col::cdr::f).find(text) < 0 &&
        tbl_cdr.get(row, col::cdr::t).find(text) < 0)
        return false;
    return true;
}

void select_cdr_rows(resultset& out, int domain, const str& start_day, const str& end_day)
{
    if (start_day.is_empty() && end_day.is_empty()) {
        select_scope(out, domain);
        return;
    }
    const str start = start_day.is_empty() ? scope_day(domain, true) : start_day;
    const str end = end_day.is_empty() ? scope_day(domain, false) : end_day;
    if (start.length() != 8 || end.length() != 8) {
        select_scope(out, domain);
        return;
    }
    out.clear();
    if (end.left(4).to_int64() - start.left(4).to_int64() > max_years_walked) {
        resultset scope;
        select_scope(scope, domain);
        for (auto at = scope.cbegin(); at != scope.cend(); ++at) {
            const str day = tbl_cdr.get(*at, col::cdr::y);
            if (day.length() == 8 && start <= day && day <= end)
                out.insert(*at);
        }
        return;
    }
    // One indexed search per day, each day's rows met with the scope's
    // through the smallest of the sets, so the scope is never built whole.
    // The scope's two sets are handles on the indexes' own (nothing is
    // copied); each day costs one look-up and the walk of its few blocks.
    const resultset public_rows = tbl_cdr.find_all(col::cdr::n, str());
    const resultset domain_rows = domain != 0 ? tbl_cdr.find_all(col::cdr::d, str(domain, 0)) : resultset();
    resultset day_rows;
    int days = 0;
    for (str day = end; start <= day && days < max_days_walked; day = get_previous_day(day), days++) {
        const resultset rows_of_day = tbl_cdr.find_all(col::cdr::y, day);
        if (rows_of_day.is_empty())
            continue;
        if (domain != 0)
            resultset_intersect3_into(day_rows, rows_of_day, domain_rows, public_rows);
        else
            resultset_intersect_into(day_rows, rows_of_day, public_rows);
        out.merge(day_rows);
    }
}

str cdr_list_answer(int domain, int account, const str& query)
{
    const cdr_query q = read_cdr_query(query);
    if (q.has_ids) {
        str out("[");
        for (size_t n = 0; n < q.ids.size(); n++) {
            if (n > 0)
                out.append_char(',');
            const int row = record_number(q.ids[n]);
            // A record of another domain, a private one or one without a
            // leg of the route's account reads as a missing one.
            const bool shown = record_visible(row, domain) && (account == 0 || cdr_matches_filter(row, account, str()));
            out.append(record_entry(shown ? row : 0, row, domain == 0, true));
        }
        out.append_char(']');
        return out;
    }
    // A route of one account lists that account's calls only; "user"
    // narrows a domain's or the system's lists.
    int filter_account = account;
    if (filter_account == 0 && !q.user.is_empty())
        filter_account = find_account(domain, q.user);
    const bool filtered = filter_account != 0 || !q.callid.is_empty();
    resultset rows;
    select_cdr_rows(rows, domain, q.start, q.end);
    if (!q.has_page && !q.has_size) {
        if (!filtered)
            return str(int64_t(rows.size()), 0);
        int64_t count = 0;
        for (auto at = rows.crbegin(); at != rows.crend(); ++at)
            if (cdr_matches_filter(*at, filter_account, q.callid))
                count++;
        return str(count, 0);
    }
    const int64_t size = q.size > max_page_size ? max_page_size : q.size;
    str out("[");
    if (q.page >= 1 && size >= 1) {
        const int64_t first = (q.page - 1) * size, last = first + size;
        int64_t position = 0;
        bool any = false;
        for (auto at = rows.crbegin(); at != rows.crend(); ++at) {
            if (filtered && !cdr_matches_filter(*at, filter_account, q.callid))
                continue;
            if (position >= last)
                break;
            if (position >= first) {
                if (any)
                    out.append_char(',');
                any = true;
                out.append(cdr_list_entry_json(*at, domain == 0));
            }
            position++;
        }
    }
    out.append_char(']');
    return out;
}

void rest_cdrs(tcp_connection& c, int domain, int account, const str& method, const str&, const str& query)
{
    const bool is_get = method.equals("GET"), is_delete = method.equals("DELETE");
    if (!admit_cdrs(c, domain, account, !is_get))
        return;
    if (!is_get && !is_delete) {
        answer_unsupported(c, recs_unsupported, domain);
        return;
    }
    if (is_get) {
        answer_json(c, cdr_list_answer(domain, account, query));
        return;
    }
    int deleted = 0;
    for (const int row : query_ids(query)) {
        if (!tbl_cdr.row_exists(row))
            continue;
        if (domain != 0 && tbl_cdr.get(row, col::cdr::d).to_int() != domain)
            continue;
        // The same rule as the GET: an account's route reaches only the
        // calls it had a leg in.
        if (account != 0 && !cdr_matches_filter(row, account, str()))
            continue;
        // The capture's name is a cell: only a name inside the working
        // directory is deleted (a name that leaves it is logged).
        delete_confined_media_file(domain, tbl_cdr.get(row, col::cdr::p));
        tbl_cdr.delete_row(row);
        deleted++;
    }
    answer_json(c, str(deleted, 0));
}

void rest_system_cdr(tcp_connection& c, const str& method, const str&, const str& x)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, admins_unsupported, 0);
        return;
    }
    if (x.equals("count")) {
        answer_json(c, str(tbl_cdr.size(), 0));
        return;
    }
    int64_t from = 0, to = 0;
    read_range(x, from, to);
    str out("[");
    bool any = false;
    int64_t position = 0;
    for (int row = tbl_cdr.last(); row > 0 && position < to; row = tbl_cdr.previous(row), position++) {
        if (position < from || tbl_cdr.get(row, col::cdr::i).is_empty())
            continue;
        if (any)
            out.append_char(',');
        any = true;
        out.append(record_entry(row, row, true, false));
    }
    out.append_char(']');
    answer_json(c, out);
}

void rest_domain_cdr(tcp_connection& c, int domain, const str& method, const str&, const str& x, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, admins_unsupported, domain);
        return;
    }
    str id;
    get_query_param(query, str("id"), id);
    if (!id.is_empty()) {
        const int row = record_number(id);
        if (domain == 0 || !record_visible(row, domain)) {
            http_send_response_nocache(c, 404, str("Not Found"), str(), str());
            return;
        }
        answer_json(c, cdr_json(domain, row));
        return;
    }
    resultset rows;
    if (domain != 0)
        select_scope(rows, domain);
    if (x.equals("count")) {
        answer_json(c, str(int64_t(rows.size()), 0));
        return;
    }
    int64_t from = 0, to = 0;
    read_range(x, from, to);
    const int hidden = hidden_digits_of(domain);
    str out("[");
    bool any = false;
    int64_t position = 0;
    for (auto at = rows.crbegin(); at != rows.crend() && position < to; ++at, position++) {
        if (position < from || tbl_cdr.get(*at, col::cdr::i).is_empty())
            continue;
        if (any)
            out.append_char(',');
        any = true;
        out.append(domain_entry(*at, domain, hidden));
    }
    out.append_char(']');
    answer_json(c, out);
}

void rest_domain_calls(tcp_connection& c, int domain, const str& method, const str&, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, admins_unsupported, domain);
        return;
    }
    str out("[");
    bool any = false;
    const resultset calls = tbl_cobjs.find_all(col::cobjs::domain, str(domain, 0));
    for (auto at = calls.cbegin(); at != calls.cend(); ++at) {
        const int row = *at;
        if (domain == 0 || !tbl_cobjs.get(row, col::cobjs::nolog).is_empty())
            continue;
        if (any)
            out.append_char(',');
        any = true;
        out.append(format("{\"id\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"cmc\":%j,\"state\":%j}",
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::id)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::from)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::to)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::t0)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::t1)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::cmc)),
                          format_arg_str(tbl_cobjs.get(row, col::cobjs::state))));
    }
    out.append_char(']');
    answer_json(c, out);
}
