#include "web/rest_users/call_history.h"

#include <string>

#include "core/format.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/large_table.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/phone_sessions.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user history";

// The party's number, brought to the domain's dialling form, and the name
// the user knows it by: the address book first, else the call's display name.
struct party_text {
    str number;
    str name;
};

party_text party_of(int domain, int account, const str& cell)
{
    const name_addr party(cell);
    const str number = party.get_uri().get_user_or_number();
    party_text out;
    out.number = to_dialable_number(domain, number);
    out.name = adrbook_name_for_number(domain, account, to_global_number(domain, number), party.get_display_name());
    return out;
}

str history_page(int domain, int account, int page_index, int size, const str& filter)
{
    const int64_t span = missed_call_span(account, domain);
    const time_ms now = time_ms::now();
    resultset rows = tbl_cdre.find_all_2col(col::cdre::u, str(account, 0), col::cdre::dl, str());
    const int64_t first = int64_t(page_index) * size;
    int total = 0, missed = 0, taken = 0;
    int64_t position = 0;
    std::vector<str> page;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        if (!filter.is_empty() && tbl_cdre.get(row, col::cdre::f).find(filter) < 0 &&
            tbl_cdre.get(row, col::cdre::t).find(filter) < 0)
            continue;
        total++;
        if (tbl_cdre.get(row, col::cdre::ct).equals("m") && tbl_cdre.get(row, col::cdre::rd).is_empty() &&
            tbl_cdre.get(row, col::cdre::dl).is_empty() && call_record_started_within(row, span, now))
            missed++;
        if (position >= first && taken < size) {
            page.push_back(history_record_json(domain, account, row));
            taken++;
        }
        position++;
    }
    return format("{\"total\":%d,\"missed\":%d,\"data\":%j,\"missedspan\":%d}", format_arg_int(total),
                  format_arg_int(missed), format_arg_json_list(page), format_arg_int(int(span)));
}

void mark_record(int account, const str& body, const str& query)
{
    str id;
    get_query_param(query, str("id"), id);
    const int row = id.to_int();
    if (row <= 0 || !tbl_cdre.row_exists(row) || tbl_cdre.get(row, col::cdre::u).to_int() != account)
        return;
    const json_value marks = json_request_body(body);
    if (marks.kind != json_object)
        return;
    const std::pair<const char*, const str*> members[] = {
        {"read", &col::cdre::rd}, {"deleted", &col::cdre::dl}, {"cmc", &col::cdre::cmc}};
    for (const auto& [name, column] : members)
        if (json_has_string(marks, str(name)))
            tbl_cdre.set(row, *column, json_get_string(marks, str(name)), false);
    tbl_cdre.save_row(row);
}

} // namespace

int64_t missed_call_span(int, int)
{
    return 86400;
}

bool call_record_started_within(int row, int64_t span, time_ms now)
{
    const time_ms start = parse_seconds_ms(tbl_cdre.get(row, col::cdre::s));
    // A start in the future (a clock set back) counts as just now.
    if (start.value >= now.value)
        return span > 0;
    return int64_t(ms_diff_seconds(now, start)) < span;
}

str adrbook_name_for_number(int domain, int account, const str& global_number, const str& fallback)
{
    const int entry = find_adrbook_entry(domain, account, global_number);
    return entry > 0 ? get_adrbook_display_name(entry) : fallback;
}

str history_record_json(int domain, int account, int row)
{
    auto cell = [row](const str& column) { return tbl_cdre.get(row, column); };
    const party_text from = party_of(domain, account, cell(col::cdre::f));
    const party_text to = party_of(domain, account, cell(col::cdre::t));
    return format("{\"id\":%d,\"call_id\":%j,\"from\":%j,\"from-number\":%j,\"from-name\":%j,\"to\":%j,"
                  "\"to-number\":%j,\"to-name\":%j,\"direction\":%j,\"extension\":%j,\"redirect\":%j,\"idle\":%j,"
                  "\"start\":%j,\"connect\":%j,\"end\":%j,\"ipadr\":%j,\"quality_report\":%j,\"call_type\":%j,"
                  "\"cmc\":%j,\"dtmf\":%j,\"type\":%j,\"read\":%j,\"codec\":%j,\"ua\":%j}",
                  format_arg_int(row), format_arg_str(cell(col::cdre::i)), format_arg_str(cell(col::cdre::f)),
                  format_arg_str(from.number), format_arg_str(from.name), format_arg_str(cell(col::cdre::t)),
                  format_arg_str(to.number), format_arg_str(to.name), format_arg_str(cell(col::cdre::o)),
                  format_arg_str(cell(col::cdre::u)), format_arg_str(cell(col::cdre::r)),
                  format_arg_str(cell(col::cdre::idle)), format_arg_str(cell(col::cdre::s)),
                  format_arg_str(cell(col::cdre::c)), format_arg_str(cell(col::cdre::e)),
                  format_arg_str(cell(col::cdre::p)), format_arg_str(cell(col::cdre::vq)),
                  format_arg_str(cell(col::cdre::ct)), format_arg_str(cell(col::cdre::cmc)),
                  format_arg_str(cell(col::cdre::dtmf)), format_arg_str(cell(col::cdre::y)),
                  format_arg_str(cell(col::cdre::rd)), format_arg_str(cell(col::cdre::xc)),
                  format_arg_str(cell(col::cdre::ua)));
}

void rest_user_history(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str page, size, filter;
        get_query_params3(query, str("page"), page, str("size"), size, str("filter"), filter);
        int page_index = page.to_int() - 1;
        if (page_index < 0)
            page_index = 0;
        int page_size = size.to_int();
        if (page_size < 1)
            page_size = 25;
        answer_json(c, history_page(domain, account, page_index, page_size, filter));
    } else if (method.equals("POST")) {
        mark_record(account, body, query);
        answer_json(c, str("true"));
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}
