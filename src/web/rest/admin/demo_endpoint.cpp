// rest/domain/D/demo/cdr: a system administrator fills a domain with a
// made-up call record (the call row and its extension, IVR, trunk and
// recording rows) exactly as the body describes it, for demonstrations.
// Nothing is checked beyond the call's id: every string member of the
// listed names goes as text into the column of the same name; missing
// members and members of other kinds leave their columns empty.
// Main thread, ctrl_run_mutex held.
#include <initializer_list>

#include "core/json.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/locale/timezones.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

// A companion table, the body's array that fills it, the members copied
// in this order and the column that links a row to its call.
struct companion_rows {
    const char* array;
    large_table& table;
    std::initializer_list<const char*> members;
    const char* link;
};

void copy_members(large_table& table, int row, const json_value& from, std::initializer_list<const char*> members)
{
    for (const char* name : members)
        table.set(row, str(name), json_get_string(from, str(name)), false);
}

} // namespace

void rest_domain_demo(tcp_connection& c, int domain, const str& method, const str& body, const str& kind)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    const json_value call = json_request_body(body);
    if (method != "POST" || kind != "cdr" || !json_has_string(call, str("i"))) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    const str domain_text(domain, 0);
    const str call_id = json_get_string(call, str("i"));

    const int row = tbl_cdr.new_row(false);
    if (row == 0) {
        // The table logged why; nothing was made.
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return;
    }
    tbl_cdr.set(row, col::cdr::d, domain_text, false);
    copy_members(tbl_cdr, row, call, {"f", "t", "w", "r", "t0", "t1", "t2", "calledback"});
    if (json_has_string(call, str("t0"))) {
        const int64_t start = int64_t(parse_seconds_ms(json_get_string(call, str("t0"))).seconds());
        tbl_cdr.set(row, col::cdr::y, format_date_yyyymmdd(start, get_domain_timezone(domain)), false);
    }
    tbl_cdr.set(row, col::cdr::i, call_id, true);

    const companion_rows companions[] = {
        {"ext", tbl_cdre,
         {"i", "f", "t", "o", "u", "r", "idle", "s", "sd", "c", "e", "p", "vq", "ct", "rd", "dl", "ua", "cmc", "dtmf",
          "y", "xc"},
         "cid"},
        {"ivr", tbl_cdri, {"y", "u", "e", "f", "t", "l", "s", "di", "dr", "dt", "dh", "dl", "r", "ic"}, "cid"},
        {"trunk", tbl_cdrt,
         {"f", "t", "o", "r", "l", "i", "u", "s", "c", "e", "k", "p", "vq", "cmc", "dtmf", "y", "x", "tc", "mos"},
         "cid"},
        {"recs", tbl_recs, {"t", "f", "a", "e", "s"}, "c"},
    };
    for (const companion_rows& companion : companions) {
        if (!json_has_array(call, str(companion.array)))
            continue;
        for (const json_value& element : json_get_array(call, str(companion.array)).items) {
            const int added = companion.table.new_row(false);
            if (added == 0)
                break;
            companion.table.set(added, str("d"), domain_text, false);
            copy_members(companion.table, added, element, companion.members);
            companion.table.set(added, str(companion.link), call_id, true);
        }
    }
    answer_json(c, str("true"));
}
