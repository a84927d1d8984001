#include "services/csta.h"

#include "core/format.h"
#include "core/log.h"
#include "system/resource_usage.h"
#include "web/connection/web_sessions.h"

table csta_session_table(false);
std::set<str> csta_delivered_calls;
std::set<str> csta_established_calls;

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
