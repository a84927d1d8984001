#include "pbx/records/call_record_cleanup.h"

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_types.h"
#include "pbx/call/call_records.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr int max_deletions_per_step = 100;

bool too_old(const str& start, time_ms now, int64_t limit_seconds)
{
    if (start.is_empty())
        return true;
    const int64_t age = (int64_t(now.value) - int64_t(parse_seconds_ms(start).value)) / 1000;
    return age > limit_seconds;
}

// Deletes the recording row and has its file removed (a confined name only).
void delete_recording(int row)
{
    delete_confined_media_file(tbl_recs.get(row, col::recs::d).to_int(), tbl_recs.get(row, col::recs::f));
    tbl_recs.delete_row(row);
}

// The record a leg table's first row was last found to belong to: every
// step looks at the same first row again while it has its record, and
// that record still reading the row's Call-ID and domain answers as the
// search of the records table would, from two index look-ups.
struct owning_record {
    const large_table* rows = nullptr;
    int row = 0;
    int record = 0;
};
owning_record owning_records[3];

owning_record& owning_record_of(const large_table& rows)
{
    for (owning_record& kept : owning_records)
        if (kept.rows == &rows || kept.rows == nullptr) {
            kept.rows = &rows;
            return kept;
        }
    return owning_records[0];
}

// A leg or interval row whose record is gone and whose call has ended.
bool is_orphan(large_table& rows, const str& cid_column, const str& domain_column, int row)
{
    if (is_running_call_leg_record(rows, row))
        return false;
    // Read in place: both cells are of the one row, and only the records
    // table is looked at while they are held.
    const str& cid = rows.cell(row, cid_column);
    if (cid.is_empty())
        return true;
    const str& domain = rows.cell(row, domain_column);
    owning_record& kept = owning_record_of(rows);
    if (kept.rows == &rows && kept.row == row && kept.record > 0 && tbl_cdr.row_exists(kept.record) &&
        tbl_cdr.cell(kept.record, col::cdr::i) == cid && tbl_cdr.cell(kept.record, col::cdr::d) == domain)
        return false;
    const int record = tbl_cdr.find_first_2col(col::cdr::i, cid, col::cdr::d, domain);
    if (kept.rows == &rows) {
        kept.row = row;
        kept.record = record;
    }
    return record == 0;
}

}  // namespace

bool cdr_delete(int cdr_row)
{
    const str call_id = tbl_cdr.get(cdr_row, col::cdr::i);
    const str domain = tbl_cdr.get(cdr_row, col::cdr::d);
    if (call_id.is_empty()) {
        // An agent's log-in record: no leg rows belong to it.
        PBX_LOG(fac_app, 1, "Object %d has no CDR call-ID", format_arg_int(cdr_row));
    } else {
        tbl_cdre.delete_rows(tbl_cdre.find_all_2col(col::cdre::cid, call_id, col::cdre::d, domain));
        tbl_cdrt.delete_rows(tbl_cdrt.find_all_2col(col::cdrt::cid, call_id, col::cdrt::d, domain));
        tbl_cdri.delete_rows(tbl_cdri.find_all_2col(col::cdri::cid, call_id, col::cdri::d, domain));
    }
    const str capture = tbl_cdr.get(cdr_row, col::cdr::p);
    if (!capture.is_empty())
        delete_confined_media_file(domain.to_int(), capture);
    if (!tbl_cdr.row_exists(cdr_row))
        return false;
    tbl_cdr.delete_row(cdr_row);
    return true;
}

void cdr_cleanup(time_ms now)
{
    int records = 0;
    int recordings = 0;

    const int max_cdrs = ctrl_registry_cell(setting::max_cdr_num).to_int();
    for (int i = 0; i < max_deletions_per_step && tbl_cdr.size() > max_cdrs; i++)
        if (cdr_delete(tbl_cdr.first()))
            records++;

    const int max_recs = ctrl_registry_cell(setting::max_rec_num).to_int();
    for (int i = 0; i < max_deletions_per_step && tbl_recs.size() > max_recs; i++) {
        const int row = tbl_recs.first();
        if (row <= 0)
            break;
        delete_recording(row);
        recordings++;
    }

    const str system_cdr_keep = ctrl_read_registry(setting::cdr_keep);
    const str system_rec_keep = ctrl_read_registry(setting::rec_keep);
    for (int domain = tbl_domains.first(); domain > 0; domain = tbl_domains.next(domain)) {
        const str d(domain, 0);
        str keep = tbl_domains.get(domain, col::domains::cdr_keep);
        int64_t limit = parse_duration(keep.is_empty() ? system_cdr_keep : keep);
        for (int i = 0; i < max_deletions_per_step; i++) {
            large_table_walk walk;
            const int row = tbl_cdr.first_match(walk, col::cdr::d, d);
            // The oldest record's start is looked at once per call: read
            // from its kept content, not made the table's cached row.
            if (row <= 0 || !too_old(tbl_cdr.peek(row, col::cdr::t0), now, limit))
                break;
            if (cdr_delete(row))
                records++;
        }
        keep = tbl_domains.get(domain, col::domains::rec_keep);
        limit = parse_duration(keep.is_empty() ? system_rec_keep : keep);
        for (int i = 0; i < max_deletions_per_step; i++) {
            large_table_walk walk;
            const int row = tbl_recs.first_match(walk, col::recs::d, d);
            if (row <= 0 || !too_old(tbl_recs.peek(row, col::recs::t), now, limit))
                break;
            delete_recording(row);
            recordings++;
        }
    }

    struct leg_table {
        large_table* rows;
        const str* cid;
        const str* domain;
    };
    const leg_table leg_tables[] = {{&tbl_cdri, &col::cdri::cid, &col::cdri::d},
                                    {&tbl_cdre, &col::cdre::cid, &col::cdre::d},
                                    {&tbl_cdrt, &col::cdrt::cid, &col::cdrt::d}};
    for (const leg_table& t : leg_tables) {
        for (int i = 0; i < max_deletions_per_step; i++) {
            const int row = t.rows->first();
            if (row <= 0 || !is_orphan(*t.rows, *t.cid, *t.domain, row))
                break;
            t.rows->delete_row(row);
        }
    }

    if (records > 0 || recordings > 0)
        PBX_LOG(fac_general, 9, "Removed %d CDR and %d recordings", format_arg_int(records),
                format_arg_int(recordings));
}
