#include "services/csta/csta.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "system/resource_usage.h"
#include "net/connection/web_sessions.h"

table csta_session_table(false);
std::set<str> csta_delivered_calls;
std::set<str> csta_established_calls;
std::map<str, str> csta_call_ids;

namespace {

// Above this many remembered legs each new one is logged: a leg whose
// ConnectionClearedEvent never came stays.
constexpr size_t remembered_legs_warning = 1024;

} // namespace

str csta_call_id_of_call(int call)
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return str();
    int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    if (leg <= 0 || !tbl_legs.row_exists(leg) || tbl_legs.get(leg, col::legs::ref).to_int() != call)
        leg = tbl_legs.find_first(col::legs::ref, str(call, 0));
    return leg > 0 ? tbl_legs.get(leg, col::legs::cid) : str();
}

str csta_reported_call_id(const str& leg_call_id)
{
    auto known = csta_call_ids.find(leg_call_id);
    if (known != csta_call_ids.end())
        return known->second;
    const int leg = leg_call_id.is_empty() ? 0 : tbl_legs.first_match(col::legs::cid, leg_call_id);
    if (leg <= 0)
        return leg_call_id;
    str call_id = csta_call_id_of_call(tbl_legs.get(leg, col::legs::ref).to_int());
    if (call_id.is_empty())
        call_id = leg_call_id;
    csta_call_ids[leg_call_id] = call_id;
    if (csta_call_ids.size() > remembered_legs_warning)
        PBX_LOG(fac_csta, 3, "%d CSTA legs remembered", format_arg_size(csta_call_ids.size()));
    return call_id;
}

void csta_forget_call_id(const str& leg_call_id)
{
    csta_call_ids.erase(leg_call_id);
}

void csta_init_session_table()
{
    if (csta_session_table.column_index("i") >= 0)
        return;
    csta_session_table.add_column_idx(str("i"), true);
    csta_session_table.add_column_idx(str("u"), true);
    csta_session_table.add_plain_column(str("d"));
    csta_session_table.add_plain_column(str("m"));
}

resultset csta_monitors_of_account(int account)
{
    return csta_session_table.find_all("u", str(account, 0));
}

str csta_monitor_session(int row)
{
    if (row <= 0 || !csta_session_table.row_exists(row))
        return str();
    return csta_session_table.get(row, "i");
}

void remove_csta_session(const str& session_id)
{
    if (session_id.is_empty())
        return;
    resource_usage_scope scope("Remove CSTA session");
    // Every monitor of the session goes with it: no event can reach a
    // session that has ended, and rows left behind would only pile up.
    const resultset monitors = csta_session_table.find_all("i", session_id);
    if (monitors.is_empty()) {
        PBX_LOG(fac_csta, 5, "Could not find session map entry for %s", format_arg_str(session_id));
    } else {
        csta_session_table.delete_rows(monitors);
        PBX_LOG(fac_csta, 8, "Deleted session map entry for %s", format_arg_str(session_id));
    }
    auto it = web_sessions.find(session_id);
    if (it == web_sessions.end()) {
        PBX_LOG(fac_csta, 8, "Invalid session id=%s", format_arg_str(session_id));
        return;
    }
    PBX_LOG_DOMAIN(fac_csta, 8, it->second.value(str("domain")).to_int(), "Remove HTTP session %s",
                   format_arg_str(session_id));
    web_sessions.erase(it);
}

str csta_counters_json()
{
    return format("{\"table:\":%d,\"delivered:\":%d,\"established:\":%d}",
                  format_arg_int64(csta_session_table.row_count()),
                  format_arg_size(csta_delivered_calls.size()), format_arg_size(csta_established_calls.size()));
}
