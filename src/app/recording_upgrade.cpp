#include "app/recording_upgrade.h"

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/locale/locale.h"

namespace {

const str no_day("00000000");

str local_day(int domain_row, const str& time_text)
{
    // "seconds.milliseconds": the whole seconds count.
    return format_date_yyyymmdd(time_text.to_int64(), get_domain_timezone(domain_row));
}

// The recordings whose day column holds the value.
void upgrade_recordings(const str& day_value)
{
    resultset rows = tbl_recs.find_all("r", day_value);
    for (int row : rows) {
        str call_id = tbl_recs.get(row, "c");
        int domain = tbl_recs.get(row, "d").to_int();
        resultset records = tbl_cdri.find_all("cid", call_id);
        int record = 0;
        for (int r : records) {
            record = r;
            break;
        }
        if (record > 0 && tbl_domains.row_exists(domain) && tbl_cdri.get(record, "d").to_int() == domain) {
            tbl_recs.set(row, "F", tbl_cdri.get(record, "f"), false);
            tbl_recs.set(row, "T", tbl_cdri.get(record, "t"), false);
            tbl_recs.set(row, "r", local_day(domain, tbl_recs.get(row, "t")), true);
            continue;
        }
        // Without its call record the recording cannot be listed by day,
        // but it is still a recording of someone's call: it stays.
        if (is_log_enabled(fac_general, 0))
            log_add_message_global(fac_general, 0, 0,
                                   format("Could not upgrade call recording %s, keeping it",
                                          format_arg_str(tbl_recs.get(row, "f"))),
                                   str());
    }
}

void upgrade_call_records(const str& day_value)
{
    resultset rows = tbl_cdr.find_all("y", day_value);
    for (int row : rows)
        tbl_cdr.set(row, "y", local_day(tbl_cdr.get(row, "d").to_int(), tbl_cdr.get(row, "t0")), true);
}

} // namespace

void upgrade_recording_dates()
{
    upgrade_recordings(str());
    if (tbl_domains.row_count() > 1)
        upgrade_recordings(no_day);
    upgrade_call_records(str());
    upgrade_call_records(no_day);
}
