#include "pbx/call/call_finish.h"

#include "pbx/call/call_objects.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_records.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/fax_jobs.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/leg/expired_legs.h"
#include "pbx/paging/paging.h"
#include "pbx/records/call_record_cleanup.h"
#include "pbx/records/statistics.h"
#include "net/sip/name_addr.h"
#include "system/resource_usage.h"

call_counters call_counts;

namespace {

// Writes the call record unless the call is a star code the domain keeps
// no records of; then the call's own leg records go as well. False when
// the call has no Call-ID: then it has no record and no talk time.
bool record_call(int call, int domain, time_ms now)
{
    str call_id = tbl_cobjs.get(call, col::cobjs::cdrid);
    if (call_id.is_empty())
        call_id = tbl_cobjs.get(call, col::cobjs::id);
    if (call_id.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 3, domain, "Call %d: Primary call-ID missing", format_arg_int(call));
        return false;
    }
    // A user part that begins with "*" has a "*" (or an escape) in the To
    // text: any other To is not parsed for it.
    const str& to = tbl_cobjs.cell(call, col::cobjs::to);
    const str to_user = to.contains_char('*') || to.contains_char('%') ? name_addr(to).get_uri().get_user() : str();
    if (tbl_domains.cell(domain, col::domains::ignore_star_cdr) != "false" && to_user.at(0) == '*') {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: No CDR for %s", format_arg_int(call), format_arg_str(to_user));
        delete_call_leg_records(call);
        return true;
    }
    const int row = write_call_record(call, call_id, now);
    if (row > 0 && tbl_cobjs.cell(call, col::cobjs::nolog).is_empty()) {
        cdr_send_targets(domain, row);
        hooks::script_cdr(domain, row);
    }
    return true;
}

}  // namespace

void call_finish(int call)
{
    resource_usage_scope scope("Last call object reference deleted");
    drop_hangup_timeout(call);
    if (!call_exists(call))
        return;
    call_object_ended(call);
    if (!call_exists(call))
        return;
    // The legs still listed (the hang-up timer, an immediate end) end as
    // remove_leg ends a leg: records written, CO line released.
    retire_call_legs(call);
    const int owner = tbl_cobjs.cell(call, col::cobjs::iu).to_int();
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    const str state = tbl_cobjs.get(call, col::cobjs::state);
    set_call_phase(call, str());
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Last leg disconnected", format_arg_int(call));
    const time_ms now = time_ms::now();
    const str t1 = tbl_cobjs.get(call, col::cobjs::t1);
    const bool has_call_id = record_call(call, domain, now);
    int64_t talk_seconds = 0;
    if (has_call_id && !t1.is_empty()) {
        const int64_t talk_ms = int64_t(now.value) - int64_t(parse_seconds_ms(t1).value);
        talk_seconds = talk_ms < 0 ? 0 : (talk_ms + 500) / 1000;
    }
    cdr_cleanup(now);
    update_fax_status(call, str("finished"), str(), str());
    tbl_cobjs.delete_row(call);
    cancel_call_callbacks(call, true);
    tbl_legs.delete_where(col::legs::ref, decimal_key(call));
    schedule_call_state_event(domain);
    const time_ns mono = monotonic_now();
    add_max_calls_global(mono, tbl_cobjs.row_count(), tbl_legs.row_count());
    const decimal_key d(domain);
    add_max_calls_domain(mono, domain, tbl_cobjs.count(col::cobjs::domain, d), tbl_legs.count(col::legs::domain, d));
    if (owner > 0) {
        calculate_dialog_state(owner);
        if (is_hoot(owner))
            play_next_page_message(owner, 0);
        else if (is_acd(owner))
            acd_send_user_change(owner);
    }
    if (state == "alerting" || state == "idle") {
        call_counts.unanswered++;
    } else {
        call_counts.talk_seconds += talk_seconds;
        call_counts.answered++;
    }
    remove_expired_legs();
    for (int row : call_leg_records(call, tbl_cdre)) {
        const int account = tbl_cdre.get(row, col::cdre::u).to_int();
        if (is_extension(account) && get_account_setting(account, col::extensions::email_all) == "true")
            cdr_email(row);
    }
    forget_call_leg_records(call);
}
