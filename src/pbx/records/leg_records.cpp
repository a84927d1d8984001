#include "pbx/records/leg_records.h"

#include <cstring>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/usage_records.h"
#include "pbx/call/call_records.h"
#include "pbx/records/last_call_stamp.h"
#include "pbx/records/leg_delivery.h"
#include "pbx/records/leg_snapshot.h"
#include "pbx/records/quality_histograms.h"
#include "pbx/records/quality_report.h"
#include "pbx/locale/timezones.h"
#include "pbx/outside/pms_links.h"

namespace {

constexpr int64_t default_max_idle_seconds = 43200;
constexpr int default_max_cdrs = 1000;

int64_t whole_seconds(const str& seconds_ms)
{
    return int64_t(seconds_ms.to_unsigned());
}

// The hotel's charge for a trunk leg of an external call.
void pms_send_call_record(const leg_record& r)
{
    if (r.type != "extcall")
        return;
    auto link = pms_links.find(r.domain);
    if (link == pms_links.end())
        return;
    PBX_LOG(fac_webserver, 8, "PMS: CDR sent from domain %s", format_arg_str(get_domain_name(r.domain)));
    const local_time at = get_localtime3(whole_seconds(r.start), get_domain_timezone(r.domain));
    const str start_local = format("%04d-%02d-%02d %02d:%02d:%02d", format_arg_int(at.year), format_arg_int(at.month),
                                   format_arg_int(at.day), format_arg_int(at.hours), format_arg_int(at.minutes),
                                   format_arg_int(at.seconds));
    pms_post_call_charge(link->second, r.remote, r.cost, get_account_name(r.charged_account.to_int()), start_local,
                         r.duration);
}

void write_usage_record(const leg_record& r)
{
    int64_t increment = tbl_legs.cell(r.leg, col::legs::cd).to_int();
    if (increment < 1)
        increment = 60;
    const int64_t units = (r.duration + increment - 1) / increment;
    const str cn = tbl_legs.get(r.leg, col::legs::cn);
    const str unit_price = cn.is_empty() || cn == "0" ? tbl_legs.get(r.leg, col::legs::cp) : str();
    add_usage_record(r.domain, r.start, r.from, r.to, r.cost, unit_price, r.rate, int(units));
}

void write_recording_rows(leg_record& r)
{
    std::vector<recording_info> list;
    parse_recordings_json(r.recordings, list);
    if (list.empty())
        return;
    const str zone = get_domain_timezone(r.domain);
    const str domain(r.domain, 0);
    for (const recording_info& item : list) {
        large_record record(tbl_recs);
        record.set(col::recs::c, r.primary);
        record.set(col::recs::t, r.start);
        record.set(col::recs::r, format_date_yyyymmdd(whole_seconds(r.start), zone));
        record.set(col::recs::f, item.filename);
        record.set(col::recs::D, item.duration);
        record.set(col::recs::C, item.codec);
        record.set(col::recs::a, item.group == 0 ? str() : str(item.group, 0));
        record.set(col::recs::e, item.extension == 0 ? str() : str(item.extension, 0));
        record.set(col::recs::d, domain);
        record.set(col::recs::F, r.from);
        record.set(col::recs::T, r.to);
        const int row = tbl_recs.add_record(record);
        if (row == 0)
            continue;
        r.recording_rows.push_back(row);
        r.recording_files.push_back(item.filename);
        r.recording_groups.push_back(str(item.group, 0));
        r.recording_extensions.push_back(str(item.extension, 0));
    }
}

void write_trunk_row(leg_record& r)
{
    large_record record(tbl_cdrt);
    record.set(col::cdrt::cid, r.primary);
    record.set(col::cdrt::o, r.io);
    record.set(col::cdrt::f, r.from);
    record.set(col::cdrt::t, r.to);
    record.set(col::cdrt::r, r.remote);
    record.set(col::cdrt::l, r.local);
    record.set(col::cdrt::i, r.trunk);
    record.set(col::cdrt::u, r.cost);
    record.set(col::cdrt::d, str(r.domain, 0));
    record.set(col::cdrt::s, r.start);
    record.set(col::cdrt::c, r.connect);
    record.set(col::cdrt::e, r.end);
    record.set(col::cdrt::k, r.code);
    record.set(col::cdrt::p, r.source);
    record.set(col::cdrt::vq, r.report);
    record.set(col::cdrt::cmc, r.cmc);
    record.set(col::cdrt::dtmf, r.dtmf);
    record.set(col::cdrt::y, r.type);
    record.set(col::cdrt::x, r.ia);
    record.set(col::cdrt::tc, r.codec);
    record.set(col::cdrt::mos, quality_mos_counts(r.mos) ? str(r.mos, 0) : str("NR"));
    const int row = tbl_cdrt.add_record(record);
    if (row == 0)
        return;
    r.cdrt_row = row;
    note_call_leg_record(r.call, tbl_cdrt, row);
}

// Seconds from the end of the extension's last connected leg to this
// connect, when below the domain's bound.
str idle_time(const leg_record& r)
{
    if (r.connect.is_empty())
        return str();
    const int row = tbl_cdre.last_match_with(col::cdre::u, str(r.ext, 0), col::cdre::c);
    if (row <= 0)
        return str();
    int64_t idle = whole_seconds(r.connect) - whole_seconds(tbl_cdre.peek(row, col::cdre::e));
    if (idle < 0)
        idle = 0;
    int64_t bound = tbl_domains.cell(r.domain, col::domains::max_idle).to_int();
    if (bound <= 0)
        bound = default_max_idle_seconds;
    return idle < bound ? str(idle, 0) : str();
}

// Each call shows once in an extension's history: its connected legs, else
// one missed leg, else one unanswered leg. The rows already there of the
// call and the extension get their marks here; the new leg's row, not
// added yet, takes part as the last (highest) of them, and its own mark
// goes into its record.
void mark_duplicates(const leg_record& r, large_record& record)
{
    const resultset same = tbl_cdre.find_all_2col(col::cdre::cid, r.primary, col::cdre::u, decimal_key(r.ext));
    std::vector<int> matching;
    // The new row matches itself.
    int connected = r.connect.is_empty() ? 0 : 1;
    int missed = r.history_type == "m" ? 1 : 0;
    // The cells are compared where they are: each is read before the next.
    for (int row : same) {
        if (tbl_cdre.cell(row, col::cdre::o) != r.io || tbl_cdre.cell(row, col::cdre::f) != r.from ||
            tbl_cdre.cell(row, col::cdre::t) != r.to)
            continue;
        matching.push_back(row);
        if (!tbl_cdre.cell(row, col::cdre::c).is_empty())
            connected++;
        if (tbl_cdre.cell(row, col::cdre::ct) == "m")
            missed++;
    }
    bool shown = false;
    const auto shows = [&](bool has_connect, bool is_missed) {
        bool show = false;
        if (connected > 0) {
            show = has_connect;
        } else if (missed == 0) {
            show = !shown;
        } else {
            show = !shown && is_missed;
        }
        shown = shown || show;
        return show;
    };
    for (int row : matching) {
        const bool show = shows(!tbl_cdre.cell(row, col::cdre::c).is_empty(), tbl_cdre.cell(row, col::cdre::ct) == "m");
        const str mark = show ? str() : str("true");
        // An unchanged mark costs no row write and no index record.
        if (tbl_cdre.cell(row, col::cdre::dl) != mark)
            tbl_cdre.set(row, col::cdre::dl, mark, true);
    }
    if (!shows(!r.connect.is_empty(), r.history_type == "m"))
        record.set(col::cdre::dl, str("true"));
}

// Adds the extension's new row and holds the extension to its limit of
// rows. The oldest row over the limit gives its file to the new row.
int add_within_record_limit(const leg_record& r, const large_record& record)
{
    const str ext(r.ext, 0);
    const str stored = tbl_users.get(r.ext, col::users::max_cdrs);
    const int limit = stored.is_empty() ? default_max_cdrs : stored.to_int();
    int deleted = 0;
    // The new row will be one more of the extension's.
    const int oldest = tbl_cdre.count(col::cdre::u, ext) + 1 > limit ? tbl_cdre.find_first(col::cdre::u, ext) : 0;
    const int row = tbl_cdre.add_record(record, oldest);
    if (row == 0)
        return 0;
    if (oldest > 0)
        deleted++;
    note_call_leg_record(r.call, tbl_cdre, row);
    // Once an extension has reached its limit every call of it deletes a
    // row here: the lowest is read from the index as it stands (a walk
    // would copy the extension's set when the deletion changes it).
    while (tbl_cdre.count(col::cdre::u, ext) > limit) {
        const int lowest = tbl_cdre.find_first(col::cdre::u, ext);
        if (lowest <= 0)
            break;
        tbl_cdre.delete_row(lowest);
        deleted++;
    }
    if (deleted > 0 && (is_log_enabled(fac_app, 5) || is_domain_log_enabled(fac_app, 5, r.domain)))
        PBX_LOG_DOMAIN(fac_app, 5, r.domain, "CDR: Deleted %d records for %s because of limit %d",
                       format_arg_int(deleted), format_arg_str(get_account_name_addr(r.ext)), format_arg_int(limit));
    return row;
}

void write_extension_row(leg_record& r)
{
    r.idle = idle_time(r);
    // Only a leg the system placed can be a missed one: the call's missed
    // accounts are looked through for no other.
    if (r.dir == "out") {
        const str ext(r.ext, 0);
        bool missed = false;
        for (int n = 0; !missed; n++) {
            const str word = r.missed.word(n, str(" "));
            if (word.is_empty())
                break;
            missed = word == ext;
        }
        r.history_type = missed ? str("m") : str("r");
    } else {
        r.history_type = str("d");
    }
    update_last_call_time(r.ext);
    large_record record(tbl_cdre);
    record.set(col::cdre::cid, r.primary);
    record.set(col::cdre::i, r.id);
    record.set(col::cdre::o, r.io);
    record.set(col::cdre::f, r.from);
    record.set(col::cdre::t, r.to);
    record.set(col::cdre::d, str(r.domain, 0));
    record.set(col::cdre::idle, r.idle);
    record.set(col::cdre::s, r.start);
    record.set(col::cdre::sd, format_account_date(r.ext, r.start));
    record.set(col::cdre::c, r.connect);
    record.set(col::cdre::e, r.end);
    record.set(col::cdre::p, r.source);
    record.set(col::cdre::u, str(r.ext, 0));
    record.set(col::cdre::r, r.leg_to);
    record.set(col::cdre::vq, r.report);
    record.set(col::cdre::cmc, r.cmc);
    record.set(col::cdre::dtmf, r.dtmf);
    record.set(col::cdre::y, r.type);
    record.set(col::cdre::ct, r.history_type);
    record.set(col::cdre::xc, r.codec);
    record.set(col::cdre::ua, r.ua);
    // The new row's own mark goes into its record, added once.
    mark_duplicates(r, record);
    r.cdre_row = add_within_record_limit(r, record);
}

}  // namespace

str cdr_call_value(const json_value& snapshot, int call, const str& name)
{
    if (snapshot.kind == json_object) {
        auto found = snapshot.members.find(name);
        if (found != snapshot.members.end() && found->second.kind == json_string)
            return found->second.text;
    }
    return tbl_cobjs.get(call, name);
}

str format_time_digits(int64_t seconds, const str& zone)
{
    const local_time at = get_localtime3(seconds, zone);
    return format("%04d%02d%02d%02d%02d%02d", format_arg_int(at.year), format_arg_int(at.month), format_arg_int(at.day),
                  format_arg_int(at.hours), format_arg_int(at.minutes), format_arg_int(at.seconds));
}

str format_cdr_datetime(int64_t seconds, const str& zone)
{
    if (seconds == 0)
        return str();
    const local_time at = get_localtime3(seconds, zone);
    return format("%04d-%02d-%02d %02d:%02d:%02d", format_arg_int(at.year), format_arg_int(at.month),
                  format_arg_int(at.day), format_arg_int(at.hours), format_arg_int(at.minutes),
                  format_arg_int(at.seconds));
}

str format_account_date(int account, const str& seconds_ms)
{
    // The same "%04d%02d%02d" of the local date as the record dates, which
    // keep the day last formatted.
    return format_date_yyyymmdd(whole_seconds(seconds_ms), get_account_timezone(account));
}

leg_record gather_leg_record(int call, int leg)
{
    leg_record r;
    r.call = call;
    r.leg = leg;
    // The snapshot as this program writes it is read without a JSON tree,
    // or not at all when it was made or read lately (a call's legs all get
    // the one snapshot at its hang-up); any other text is read as JSON, as
    // before.
    const str cdrinfo = tbl_legs.get(leg, col::legs::cdrinfo);
    const str* found = recent_call_snapshot(cdrinfo);
    str read_values[snapshot_columns];
    if (!found && read_call_snapshot(cdrinfo, read_values))
        found = keep_call_snapshot(cdrinfo, read_values);
    const bool flat = found != nullptr;
    // Only the kept values are read below: keep_call_snapshot moved the
    // read ones.
    const str* const snapshot_values = found;
    const json_value snapshot = flat ? json_value() : json_value(cdrinfo);
    // By the column's place in the snapshot (call_snapshot_columns). A
    // flat snapshot's value is copied straight into its member, without a
    // temporary moved in and destroyed.
    auto value = [&](int column) {
        if (flat)
            return snapshot_values[column];
        return cdr_call_value(snapshot, call, str(call_snapshot_columns[column]));
    };
    auto take = [&](str& to, int column) {
        if (flat)
            to = snapshot_values[column];
        else
            to = cdr_call_value(snapshot, call, str(call_snapshot_columns[column]));
    };
    // The leg's row is found once: nothing below writes the table.
    const row_cells& cells = tbl_legs.row_or_empty(leg).cells;
    const auto leg_cell = [&](const str& column) -> const str& { return cells.get(tbl_legs.column_index(column)); };
    r.trunk = leg_cell(col::legs::trunk);
    r.ext = leg_cell(col::legs::ext).to_int();
    take(r.primary, snapshot_cdrid);
    if (r.primary.is_empty())
        take(r.primary, snapshot_id);
    r.domain = value(snapshot_domain).to_int();
    // The values only a delivery reads are left empty when no target would
    // take the record: the rows, the usage record and the hotel's charge
    // read none of them.
    const bool delivered = has_leg_record_targets(r.domain);
    if (delivered) {
        if (r.trunk.is_integer())
            r.trunk_name = tbl_trunks.get(r.trunk.to_int(), col::trunks::name);
        r.cid = leg_cell(col::legs::cid);
    }
    const bool inbound = leg_cell(col::legs::inbound) == "true";
    // The direction words of every leg, made once.
    static const str in_word("in"), out_word("out"), in_mark("I"), out_mark("O");
    r.dir = inbound ? in_word : out_word;
    r.start = leg_cell(col::legs::start);
    r.connect = leg_cell(col::legs::connect);
    r.end = format_seconds_ms(time_ms::now());
    r.code = leg_cell(col::legs::code);
    take(r.id, snapshot_id);
    take(r.from, snapshot_from);
    take(r.to, snapshot_to);
    take(r.cmc, snapshot_cmc);
    r.dtmf = leg_cell(col::legs::dtmfhist);
    r.leg_to = leg_cell(col::legs::to);
    r.remote = leg_cell(col::legs::cr);
    r.local = leg_cell(col::legs::cl);
    r.cost = leg_cell(col::legs::cc);
    r.rate = leg_cell(col::legs::rate);
    r.io = inbound ? in_mark : out_mark;
    r.source = leg_cell(col::legs::source);
    r.recordings = leg_cell(col::legs::reci);
    r.report = leg_cell(col::legs::stat);
    r.mos = quality_report_mos(r.report);
    r.codec = leg_cell(col::legs::codec);
    r.ua = leg_cell(col::legs::ua);
    take(r.type, snapshot_type);
    r.charged_account = leg_cell(col::legs::cu);
    if (delivered) {
        take(r.lang, snapshot_lang);
        take(r.iu, snapshot_iu);
        const str t0 = value(snapshot_t0);
        const int point = t0.find_char('.');
        r.t0_seconds = point < 0 ? t0 : t0.substr(0, point);
        take(r.dw, snapshot_dw);
        take(r.dr, snapshot_dr);
        take(r.dh, snapshot_dh);
    }
    take(r.ia, snapshot_ia);
    take(r.missed, snapshot_missed);
    if (!r.end.is_empty() && !r.connect.is_empty())
        r.duration = whole_seconds(r.end) - whole_seconds(r.connect);
    return r;
}

void cdr_write_leg(int call, int leg)
{
    leg_record r = gather_leg_record(call, leg);
    if (!r.trunk.is_empty())
        pms_send_call_record(r);
    if (!r.cost.is_empty())
        write_usage_record(r);
    if (quality_mos_counts(r.mos))
        add_leg_mos(r.trunk.to_int(), r.ext, r.domain, r.mos, whole_seconds(r.start), whole_seconds(r.end));
    if (!r.recordings.is_empty())
        write_recording_rows(r);
    if (!r.trunk.is_empty())
        write_trunk_row(r);
    if (r.ext != 0)
        write_extension_row(r);
    deliver_leg_record(r);
}
