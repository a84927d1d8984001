#include "pbx/records/call_record_cleanup.h"

#include <unordered_map>

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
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
// While neither table changed its rows since (change_count), the first
// row is still that record's: the answer stands without a look at a cell.
struct owning_record {
    const large_table* rows = nullptr;
    int row = 0;
    int record = 0;
    bool settled = false;
    uint64_t rows_changes = 0;
    uint64_t records_changes = 0;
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
    owning_record& kept = owning_record_of(rows);
    if (kept.rows == &rows && kept.settled && kept.row == row && kept.rows_changes == rows.change_count() &&
        kept.records_changes == tbl_cdr.change_count())
        return false;
    kept.settled = false;
    if (is_running_call_leg_record(rows, row))
        return false;
    // Read in place: both cells are of the one row, and only the records
    // table is looked at while they are held.
    const str& cid = rows.cell(row, cid_column);
    if (cid.is_empty())
        return true;
    const str& domain = rows.cell(row, domain_column);
    // A record added later cannot take the row's record away: only a found
    // one is settled.
    const auto settle = [&] {
        kept.settled = true;
        kept.rows_changes = rows.change_count();
        kept.records_changes = tbl_cdr.change_count();
    };
    if (kept.rows == &rows && kept.row == row && kept.record > 0 && tbl_cdr.row_exists(kept.record) &&
        tbl_cdr.cell(kept.record, col::cdr::i) == cid && tbl_cdr.cell(kept.record, col::cdr::d) == domain) {
        settle();
        return false;
    }
    const int record = tbl_cdr.find_first_2col(col::cdr::i, cid, col::cdr::d, domain);
    if (kept.rows == &rows) {
        kept.row = row;
        kept.record = record;
        if (record > 0)
            settle();
    }
    return record == 0;
}

// The seconds of a keep setting's text, as parse_duration reads it: the
// same few texts come at every step. A text it would misread ("30 days" as
// 30 seconds: an older settings file, a hand edit) keeps every row: -1.
struct kept_duration {
    str text;
    int64_t seconds = 0;
    bool read = false;
    str told;  // the last text the log was told is none
};

int64_t keep_seconds(kept_duration& kept, const char* name, const str& text)
{
    if (!kept.read || kept.text != text) {
        kept.seconds = is_duration_text(text) ? parse_duration(text) : -1;
        if (kept.seconds < 0 && kept.told != text) {
            kept.told = text;
            PBX_LOG(fac_general, 2, "%s %j is no keep time (a whole number, then s, m, h, d or w): nothing is "
                    "removed for its age",
                    format_arg_cstr(name), format_arg_str(text.left(64)));
        }
        kept.text = text;
        kept.read = true;
    }
    return kept.seconds;
}
kept_duration cdr_keep_seconds;
kept_duration rec_keep_seconds;

// A count setting's number; -1 (no limit) for a text that is no whole
// number ("25,000" would read 25, "25k" 0: an older settings file, a hand
// edit), told to the log once. The same text comes at every call's end: it
// is read again only when it changed.
struct kept_count {
    str text;
    int limit = -1;
    bool read = false;
};

int record_count_limit(kept_count& kept, const char* name, const str& text)
{
    if (kept.read && kept.text == text)
        return kept.limit;
    kept.text = text;
    kept.read = true;
    kept.limit = count_of_text(text);
    if (kept.limit < 0)
        PBX_LOG(fac_general, 2, "%s %j is no whole number: no record is removed for the count", format_arg_cstr(name),
                format_arg_str(text.left(64)));
    return kept.limit;
}
kept_count cdr_count_limit;
kept_count rec_count_limit;

// A domain's oldest row in a record table and its start, as the last step
// found them. While the table changed no row it had (change_count), no
// lower row of the domain came: new rows take numbers from get_next_row(),
// which was above the row then. A domain without rows is looked at again.
struct oldest_row {
    uint64_t changes = 0;
    int row = 0;
    int64_t start_ms = 0;
    bool has_start = false;
};
std::unordered_map<int, oldest_row> oldest_records;
std::unordered_map<int, oldest_row> oldest_recordings;

// The domain's oldest row of the table and whether it is older than
// limit_seconds; 0 when it has none.
int oldest_of_domain(std::unordered_map<int, oldest_row>& kept_rows, large_table& rows, const str& domain_column,
                     const str& start_column, int domain, time_ms now, int64_t limit_seconds, bool& old)
{
    oldest_row& kept = kept_rows[domain];
    int row = kept.row;
    if (row <= 0 || kept.changes != rows.change_count()) {
        large_table_walk walk;
        row = rows.first_match(walk, domain_column, decimal_key(domain));
        if (row <= 0) {
            kept.row = 0;
            old = false;
            return 0;
        }
        // The start is read from the row's kept content, not made the
        // table's cached row.
        const str start = rows.peek(row, start_column);
        kept.has_start = !start.is_empty();
        kept.start_ms = kept.has_start ? int64_t(parse_seconds_ms(start).value) : 0;
        kept.changes = rows.change_count();
        kept.row = row < rows.get_next_row() ? row : 0;
    }
    old = !kept.has_start || (int64_t(now.value) - kept.start_ms) / 1000 > limit_seconds;
    return row;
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

    const int max_cdrs = record_count_limit(cdr_count_limit, "max_cdr_num", ctrl_registry_cell(setting::max_cdr_num));
    for (int i = 0; i < max_deletions_per_step && max_cdrs >= 0 && tbl_cdr.size() > max_cdrs; i++)
        if (cdr_delete(tbl_cdr.first()))
            records++;

    const int max_recs = record_count_limit(rec_count_limit, "max_rec_num", ctrl_registry_cell(setting::max_rec_num));
    for (int i = 0; i < max_deletions_per_step && max_recs >= 0 && tbl_recs.size() > max_recs; i++) {
        const int row = tbl_recs.first();
        if (row <= 0)
            break;
        delete_recording(row);
        recordings++;
    }

    for (int domain = tbl_domains.first(); domain > 0; domain = tbl_domains.next(domain)) {
        // The limits are read before any deletion: the cells are read in
        // place.
        const str& cdr_keep = tbl_domains.cell(domain, col::domains::cdr_keep);
        const int64_t cdr_limit = keep_seconds(cdr_keep_seconds, "cdr_keep",
                                               cdr_keep.is_empty() ? ctrl_registry_cell(setting::cdr_keep) : cdr_keep);
        const str& rec_keep = tbl_domains.cell(domain, col::domains::rec_keep);
        const int64_t rec_limit = keep_seconds(rec_keep_seconds, "rec_keep",
                                               rec_keep.is_empty() ? ctrl_registry_cell(setting::rec_keep) : rec_keep);
        for (int i = 0; i < max_deletions_per_step && cdr_limit >= 0; i++) {
            bool old = false;
            const int row = oldest_of_domain(oldest_records, tbl_cdr, col::cdr::d, col::cdr::t0, domain, now,
                                             cdr_limit, old);
            if (row <= 0 || !old)
                break;
            if (cdr_delete(row))
                records++;
        }
        for (int i = 0; i < max_deletions_per_step && rec_limit >= 0; i++) {
            bool old = false;
            const int row = oldest_of_domain(oldest_recordings, tbl_recs, col::recs::d, col::recs::t, domain, now,
                                             rec_limit, old);
            if (row <= 0 || !old)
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
