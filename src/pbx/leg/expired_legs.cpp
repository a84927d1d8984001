#include "pbx/leg/expired_legs.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_rows.h"
#include "pbx/leg/leg_helpers.h"

namespace {

// A sweep that finishes a call is called back through the call finish; the
// outer sweep already walks every leg, so the inner one is dropped.
bool sweep_running = false;
// Monotonic, so a step of the wall clock neither starves the sweep nor
// makes it run after every call.
time_ns last_sweep;

struct report_line {
    const char* label;
    const char* column;
};

constexpr report_line report_lines[] = {
    {"reference", "ref"},
    {"call_id", "id"},
    {"extension", "ext"},
    {"trunk", "trunk"},
    {"registration", "reg"},
    {"inbound", "inbound"},
    {"from", "from"},
    {"to", "to"},
    {"state", "state"},
    {"start", "start"},
    {"connect", "connect"},
    {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},
    {"charge_local_party", "cl"},
    {"charge_remote_party", "cr"},
    {"charge_price", "cp"},
    {"charge_duration", "cd"},
    {"charge_cost", "cc"},
    {"secure", "sec"},
    {"codec", "codec"},
    {"tap", "tap"},
    {"listener", "listener"},
    {"source", "source"},
    {"rec_info", "reci"},
    {"rec_modes", "rm"},
    {"dp_prio", "prio"},
};

void remove_expired_leg(int leg)
{
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    const int domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
    const str report = expired_leg_report(leg);
    const str text("Removing expired call");
    if (is_log_enabled(fac_general, 0))
        log_add_message_global(fac_general, 0, domain, text, report);
    if (domain > 0 && is_domain_log_enabled(fac_general, 0, domain))
        log_add_message_domain(fac_general, 0, domain, text, report);
    remove_leg(call, leg, str("timeout"), str());
    write_file(report, format("expired-%d.txt", format_arg_int(leg)));
}

}  // namespace

str expired_leg_report(int leg)
{
    str report;
    for (const report_line& line : report_lines) {
        report.append_cstr(line.label);
        report.append_cstr(": ");
        report.append(tbl_legs.get(leg, str(line.column)));
        report.append_cstr("\r\n");
    }
    return report;
}

int64_t expired_leg_age_limit(int domain)
{
    const int longest = get_max_call_duration(domain);
    if (longest <= 0)
        return 28800;
    return int64_t(longest) + 600;
}

void sweep_expired_legs(time_ms now)
{
    if (sweep_running)
        return;
    sweep_running = true;
    // Removing a leg can remove others (its call finishes), so the rows
    // are taken first and each is looked at again when its turn comes.
    std::vector<int> rows;
    for (int leg = tbl_legs.first(); leg != 0; leg = tbl_legs.next(leg))
        rows.push_back(leg);
    const int64_t now_ms = int64_t(now.value);
    for (int leg : rows) {
        const str start = tbl_legs.get(leg, col::legs::start);
        if (start.is_empty())
            continue;
        const int call = tbl_legs.get(leg, col::legs::ref).to_int();
        const int domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
        const int64_t limit_ms = expired_leg_age_limit(domain) * 1000;
        if (now_ms - limit_ms > int64_t(parse_seconds_ms(start).value))
            remove_expired_leg(leg);
    }
    sweep_running = false;
}

void remove_expired_legs()
{
    if (sweep_running)
        return;
    const time_ns mono = monotonic_now();
    if (!last_sweep.is_zero() && ns_diff(mono, last_sweep) < expired_leg_sweep_interval_ns)
        return;
    last_sweep = mono;
    sweep_expired_legs(time_ms::now());
}

void reset_expired_leg_sweeps()
{
    last_sweep.reset();
}
