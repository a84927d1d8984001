// The domain call report of one day over 100,000 calls (half of them over
// a trunk, each with an extension leg), built from the call-record tables
// as the report mail builds it, beside SQLite building the same lines from
// the same rows: the rows of the day found through an index, the trunk and
// extension names joined, and each line formatted by the same helpers.
//
// The tables live in a scratch folder under /dev/shm when there is one;
// the folder is removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "core/format.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/locale/display_text.h"
#include "pbx/notify/report_times.h"
#include "system/threads.h"

namespace {

// PBX_BENCH_CALLS overrides the count for machines short of memory.
const int calls = [] {
    const char* text = std::getenv("PBX_BENCH_CALLS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 100000;
}();
const char* const day = "20260309";
constexpr int64_t noon = 1773057600;  // 2026-03-09 12:00 UTC
constexpr int extensions = 200;

std::string call_id(int i)
{
    return "call-" + std::to_string(i) + "@pbx.example";
}

struct scratch {
    std::string dir;
    int domain = 0;
    scratch()
    {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/pbx_cdr_report_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0)
            std::abort();
        dir = buf.data();
        init_tables();
        ctrl_run_mutex.lock("cdr_report_bench", 1);
        domain = tbl_domains.new_row(false);
        tbl_domains.set(domain, col::domains::name, str("example.com"), save::later);
        const int trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
        for (int e = 1; e <= extensions; e++) {
            const int user = tbl_users.new_row(false);
            tbl_users.set(user, col::users::domain, str(domain, 0), save::later);
            const int alias = tbl_user_alias.new_row(false);
            tbl_user_alias.set(alias, col::user_alias::user, str(user, 0), save::later);
            tbl_user_alias.set(alias, col::user_alias::name, str((100 + e), 0), save::later);
        }
        for (int i = 1; i <= calls; i++) {
            const str id(call_id(i).c_str());
            const int row = tbl_cdr.new_row(false);
            const int64_t start = noon - 40000 + i % 80000;
            tbl_cdr.set(row, col::cdr::i, id, false);
            tbl_cdr.set(row, col::cdr::d, str(domain, 0), false);
            tbl_cdr.set(row, col::cdr::y, str(day), false);
            tbl_cdr.set(row, col::cdr::f, str(("\"Caller " + std::to_string(i % 997) + "\" <sip:+1212555" +
                                               std::to_string(1000 + i % 9000) + "@example.com>").c_str()),
                        false);
            tbl_cdr.set(row, col::cdr::t, str(("<sip:" + std::to_string(100 + i % extensions) + "@example.com>").c_str()),
                        false);
            tbl_cdr.set(row, col::cdr::t0, format_seconds_ms(time_ms(uint64_t(start) * 1000)), false);
            if (i % 5 != 0) {
                tbl_cdr.set(row, col::cdr::t1, format_seconds_ms(time_ms(uint64_t(start + 5) * 1000)), false);
                tbl_cdr.set(row, col::cdr::t2, format_seconds_ms(time_ms(uint64_t(start + 65 + i % 300) * 1000)), false);
            }
            tbl_cdr.save_row(row);
            const int leg = tbl_cdre.new_row(false);
            tbl_cdre.set(leg, col::cdre::cid, id, false);
            tbl_cdre.set(leg, col::cdre::u, str(1 + i % extensions, 0), false);
            tbl_cdre.save_row(leg);
            if (i % 2 == 0) {
                const int out = tbl_cdrt.new_row(false);
                tbl_cdrt.set(out, col::cdrt::cid, id, false);
                tbl_cdrt.set(out, col::cdrt::i, str(trunk, 0), false);
                tbl_cdrt.save_row(out);
            }
        }
        ctrl_run_mutex.unlock("cdr_report_bench", 2);
    }
    ~scratch()
    {
        if (chdir("/") != 0)
            return;
        const std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

scratch& data()
{
    static scratch s;
    return s;
}

void cdr_report_large_table(benchmark::State& state)
{
    scratch& s = data();
    int64_t lines = 0;
    ctrl_run_mutex.lock("cdr_report_bench", 3);
    for (auto _ : state) {
        const cdr_report_table report = build_cdr_report_table(s.domain, 1, false, noon, 0);
        lines = report.lines;
        benchmark::DoNotOptimize(report.table);
    }
    ctrl_run_mutex.unlock("cdr_report_bench", 4);
    if (lines != calls)
        state.SkipWithError("the report does not list every call");
    state.counters["lines"] = double(lines);
}
BENCHMARK(cdr_report_large_table)->Unit(benchmark::kMillisecond);

// ---- SQLite: the same rows, the day's calls with their trunk and
// extension names, the lines formatted by the same helpers.

struct sqlite_data {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    sqlite_data()
    {
        scratch& s = data();
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE cdr(row INTEGER PRIMARY KEY, i TEXT, d TEXT, y TEXT, f TEXT, t TEXT, t0 TEXT,"
                     " t1 TEXT, t2 TEXT, n TEXT); CREATE TABLE cdre(row INTEGER PRIMARY KEY, cid TEXT, u INTEGER);"
                     " CREATE TABLE cdrt(row INTEGER PRIMARY KEY, cid TEXT, i INTEGER);"
                     " CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT);"
                     " CREATE TABLE trunks(id INTEGER PRIMARY KEY, name TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        ctrl_run_mutex.lock("cdr_report_bench", 5);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        static const str* const columns[] = {&col::cdr::i,  &col::cdr::d,  &col::cdr::y,  &col::cdr::f, &col::cdr::t,
                                             &col::cdr::t0, &col::cdr::t1, &col::cdr::t2, &col::cdr::n};
        for (int row = tbl_cdr.first(); row > 0; row = tbl_cdr.next(row)) {
            sqlite3_bind_int(insert, 1, row);
            for (int c = 0; c < 9; c++) {
                const str v = tbl_cdr.get(row, *columns[c]);
                sqlite3_bind_text(insert, c + 2, v.data(), v.length(), SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        const auto legs = [&](large_table& t, const str& cid, const str& id, const char* sql) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            for (int row = t.first(); row > 0; row = t.next(row)) {
                const str c = t.get(row, cid);
                sqlite3_bind_int(s, 1, row);
                sqlite3_bind_text(s, 2, c.data(), c.length(), SQLITE_TRANSIENT);
                sqlite3_bind_int(s, 3, t.get(row, id).to_int());
                sqlite3_step(s);
                sqlite3_reset(s);
            }
            sqlite3_finalize(s);
        };
        legs(tbl_cdre, col::cdre::cid, col::cdre::u, "INSERT INTO cdre VALUES(?,?,?)");
        legs(tbl_cdrt, col::cdrt::cid, col::cdrt::i, "INSERT INTO cdrt VALUES(?,?,?)");
        sqlite3_stmt* names = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO names VALUES(?,?)", -1, &names, nullptr);
        // The names as the account code gives them.
        for (int row = tbl_users.first(); row > 0; row = tbl_users.next(row)) {
            const str name = get_account_name(row);
            sqlite3_bind_int(names, 1, row);
            sqlite3_bind_text(names, 2, name.data(), name.length(), SQLITE_TRANSIENT);
            sqlite3_step(names);
            sqlite3_reset(names);
        }
        sqlite3_finalize(names);
        sqlite3_exec(db, "INSERT INTO trunks VALUES(1, 'carrier'); COMMIT; CREATE INDEX cdr_y_d ON cdr(y, d);"
                         " CREATE INDEX cdre_cid ON cdre(cid); CREATE INDEX cdrt_cid ON cdrt(cid); ANALYZE;",
                     nullptr, nullptr, nullptr);
        ctrl_run_mutex.unlock("cdr_report_bench", 6);
        (void)s;
        sqlite3_prepare_v2(db,
                           "SELECT c.t0, c.f, c.t, c.t1, c.t2,"
                           " (SELECT group_concat(name, ' ') FROM (SELECT DISTINCT n.name FROM cdre e JOIN names n"
                           "   ON n.id = e.u WHERE e.cid = c.i AND e.u != 0 ORDER BY e.row)),"
                           " (SELECT group_concat(name, ' ') FROM (SELECT DISTINCT k.name FROM cdrt r JOIN trunks k"
                           "   ON k.id = r.i WHERE r.cid = c.i AND r.i != 0 ORDER BY r.row))"
                           " FROM cdr c WHERE c.y = ? AND c.d = ? AND c.n IS NOT 'true' ORDER BY c.row",
                           -1, &query, nullptr);
    }
    ~sqlite_data()
    {
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
};

str column_text(sqlite3_stmt* s, int c)
{
    const unsigned char* text = sqlite3_column_text(s, c);
    return text ? str(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, c)) : str();
}

void cdr_report_sqlite(benchmark::State& state)
{
    scratch& s = data();
    static sqlite_data db;
    int64_t lines = 0;
    str table;
    const str domain_id(s.domain, 0);
    ctrl_run_mutex.lock("cdr_report_bench", 7);
    for (auto _ : state) {
        std::vector<str> out;
        int64_t seconds = 0;
        sqlite3_bind_text(db.query, 1, day, -1, SQLITE_STATIC);
        sqlite3_bind_text(db.query, 2, domain_id.data(), domain_id.length(), SQLITE_TRANSIENT);
        while (sqlite3_step(db.query) == SQLITE_ROW) {
            const str start = format_local_hour_minute(str(), parse_seconds_ms(column_text(db.query, 0)));
            const str from = format_party_text(column_text(db.query, 1), s.domain, str());
            const str to = format_party_text(column_text(db.query, 2), s.domain, str());
            const str connect = column_text(db.query, 3);
            str duration;
            if (!connect.is_empty()) {
                const int64_t d = int64_t(parse_seconds_ms(column_text(db.query, 4)).value / 1000) -
                                  int64_t(parse_seconds_ms(connect).value / 1000);
                seconds += d;
                duration = format_report_duration(d);
            }
            out.push_back(format("%s\t%s\t%s\t%s\t%s\t%s", format_arg_str(start), format_arg_str(from),
                                 format_arg_str(to), format_arg_str(duration),
                                 format_arg_str(column_text(db.query, 5)), format_arg_str(column_text(db.query, 6))));
        }
        sqlite3_reset(db.query);
        lines = int64_t(out.size());
        table = str_join_with(out, str("\r\n"));
        benchmark::DoNotOptimize(seconds);
    }
    // Both build the same lines.
    const str ours = build_cdr_report_table(s.domain, 1, false, noon, 0).table;
    const bool same = table == ours;
    if (!same)
        std::fprintf(stderr, "ours:   %.*s\nsqlite: %.*s\n", 300, ours.data(), 300, table.data());
    ctrl_run_mutex.unlock("cdr_report_bench", 8);
    if (lines != calls || !same)
        state.SkipWithError("SQLite does not build the same lines");
    state.counters["lines"] = double(lines);
}
BENCHMARK(cdr_report_sqlite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_PAIR("domain call report of 100,000 calls vs SQLite", "cdr_report_large_table", "cdr_report_sqlite");
