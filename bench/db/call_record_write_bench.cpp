// The records of finished two-leg calls (an inbound trunk leg and an
// extension leg) written per second, beside SQLite writing the same rows.
//
// Ours: each call's leg rows ("cdrt", "cdre") are written by cdr_write_leg
// and its "cdr" row by write_call_record, as a hang-up and the end of the
// call write them. The tables' writes are asynchronous (group commit: a row
// file is replaced without a flush and the background syncer covers it with
// one fdatasync of the row journal, as the program does), so
// every timed iteration waits until its rows are synced; the rate counts
// durable calls only. Two ways:
//   call_records_sync_each: one call, then its sync (row_sync_now), as
//     SQLite's one transaction per call; a call is durable before the next.
//   call_records_group_commit: 1,000 calls finishing together, then
//     row_sync_wait until the syncer has covered them all, as calls ending
//     under load share the syncer's batches.
// SQLite: the same rows (same columns and values, read back from our
// tables) in a WAL database with synchronous=FULL, one transaction per call;
// timed per call and per 1,000 calls, each beside the way of ours that
// takes as many calls per iteration.
//
// Syncs are counted by wrapping fsync, fdatasync and syncfs in this binary
// (libsqlite3 and the tables both call them through these names) and
// printed per call as the counter syncs_per_call.
//
// Both write into one scratch folder on a disk (syncs on tmpfs cost
// nothing): under PBX_BENCH_DIR when set, else the current folder. The
// folder is removed at exit.
//
// Measured on the shared 8-vCPU machine while other sessions built and
// tested (2026-12-15, ext4): before, one sync per call 1.9 to 2.3 ms against
// SQLite's 1.1 to 1.6 ms (0.56 to 0.70), group commit 1,270 calls/s; a third
// of the writer's CPU went to ext4 looking for a free inode for each new
// row file, and the journal's fdatasync, which lengthened the file, also
// wrote its inode. Now, with files made ahead for new rows by a thread of
// their own, a journal written over zeros written ahead and the bucket file
// kept open: one sync per call 0.57 to 1.42 ms against SQLite's 0.26 to 1.30
// ms in the same runs (0.38 to 0.89: with a quiet disk SQLite's smaller CPU
// per call, some 90 us against our 270 to 350 us, decides), 1,000 calls
// under group commit 210 to 314 ms against SQLite's 1,000 transactions 223
// to 829 ms (0.95 to 2.64), at 0.002 syncs per call.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "core/clock.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_records.h"
#include "system/threads.h"

namespace {

std::atomic<uint64_t> sync_calls{0};

}  // namespace

extern "C" int fsync(int fd)
{
    sync_calls.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    sync_calls.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    sync_calls.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_syncfs, fd));
}

namespace {

constexpr int group_calls = 1000;

// The columns each writer fills, in the order it fills them.
const char* const cdr_columns[] = {"i", "d", "f", "t", "w", "r", "n", "t0", "y", "t1", "t2"};
const char* const cdrt_columns[] = {"cid", "o",   "f",   "t",    "r", "l", "i",  "u",  "d",  "s", "c",
                                    "e",   "k",   "p",   "vq", "cmc", "dtmf", "y", "x", "tc", "mos"};
const char* const cdre_columns[] = {"cid", "i", "o",   "f",   "t",    "d", "idle", "s",  "sd", "c",  "e",
                                    "p",   "u", "r",   "vq", "cmc", "dtmf", "y",  "ct", "xc", "ua", "dl"};

struct scratch {
    std::string dir;
    int domain = 0;
    int trunk = 0;
    int extension = 0;
    int serial = 0;
    scratch()
    {
        const char* base = std::getenv("PBX_BENCH_DIR");
        std::string templ = std::string(base && *base ? base : ".") + "/pbx_call_record_write_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0)
            std::abort();
        char here[4096];
        if (!getcwd(here, sizeof here))
            std::abort();
        dir = here;
        if (!row_sync_open_journal(str("row_journal.bin"), str()))
            std::fprintf(stderr, "no row journal: the syncs are syncfs\n");
        init_tables();
        ctrl_run_mutex.lock("call_record_write_bench", 1);
        domain = tbl_domains.new_row(false);
        tbl_domains.set(domain, col::domains::name, str("example.com"), save::later);
        trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
        extension = tbl_users.new_row(false);
        tbl_users.set(extension, col::users::domain, str(domain, 0), save::later);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::user, str(extension, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str("101"), save::later);
        ctrl_run_mutex.unlock("call_record_write_bench", 2);
        row_sync_wait();
    }
    ~scratch()
    {
        if (chdir("/") != 0)
            return;
        const std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    // One finished call: the call object and its two legs as the call
    // processing core leaves them, then the records a hang-up of each leg
    // and the end of the call write. Returns the "cdr" row. Control half,
    // ctrl_run_mutex held.
    int write_one_call()
    {
        serial++;
        const time_ms now = time_ms::now();
        const str start = format_seconds_ms(time_ms(now.value - 65000));
        const str connect = format_seconds_ms(time_ms(now.value - 60000));
        const str call_id(("call-" + std::to_string(serial) + "@carrier.example").c_str());
        const str from(("\"Caller\" <sip:+1212555" + std::to_string(1000 + serial % 9000) + "@carrier.example>").c_str());
        const str to("<sip:101@example.com>");
        const int call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::id, call_id, save::later);
        tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::from, from, save::later);
        tbl_cobjs.set(call, col::cobjs::to, to, save::later);
        tbl_cobjs.set(call, col::cobjs::t0, start, save::later);
        tbl_cobjs.set(call, col::cobjs::t1, connect, save::later);
        const auto new_leg = [&](bool inbound) {
            const int leg = tbl_legs.new_row(false);
            tbl_legs.set(leg, col::legs::ref, str(call, 0), save::later);
            tbl_legs.set(leg, col::legs::domain, str(domain, 0), save::later);
            tbl_legs.set(leg, col::legs::cid, call_id, save::later);
            tbl_legs.set(leg, col::legs::inbound, str(inbound ? "true" : "false"), save::later);
            tbl_legs.set(leg, col::legs::start, start, save::later);
            tbl_legs.set(leg, col::legs::connect, connect, save::later);
            tbl_legs.set(leg, col::legs::code, str("200"), save::later);
            tbl_legs.set(leg, col::legs::to, to, save::later);
            tbl_legs.set(leg, col::legs::codec, str("PCMU"), save::later);
            return leg;
        };
        const int trunk_leg = new_leg(true);
        tbl_legs.set(trunk_leg, col::legs::trunk, str(trunk, 0), save::later);
        tbl_legs.set(trunk_leg, col::legs::cr, str("198.51.100.7:5060"), save::later);
        tbl_legs.set(trunk_leg, col::legs::cl, str("192.0.2.1:5060"), save::later);
        const int extension_leg = new_leg(false);
        tbl_legs.set(extension_leg, col::legs::ext, str(extension, 0), save::later);
        tbl_legs.set(extension_leg, col::legs::ua, str("Desk phone 1.0"), save::later);
        cdr_write_leg(call, trunk_leg);
        cdr_write_leg(call, extension_leg);
        const int row = write_call_record(call, call_id, time_ms::now());
        forget_call_leg_records(call);
        tbl_legs.delete_row(trunk_leg);
        tbl_legs.delete_row(extension_leg);
        tbl_cobjs.delete_row(call);
        return row;
    }
};

scratch& data()
{
    static scratch s;
    return s;
}

void count_syncs(benchmark::State& state, uint64_t before, int64_t calls)
{
    state.counters["calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
    state.counters["syncs_per_call"] = calls > 0 ? double(sync_calls.load() - before) / double(calls) : 0.0;
}

void call_records_sync_each(benchmark::State& state)
{
    scratch& s = data();
    row_sync_set_background(false);
    const uint64_t before = sync_calls.load();
    int64_t calls = 0;
    bool ok = true;
    for (auto _ : state) {
        ctrl_run_mutex.lock("call_record_write_bench", 3);
        ok = s.write_one_call() > 0 && ok;
        ctrl_run_mutex.unlock("call_record_write_bench", 4);
        ok = row_sync_now() && ok;
        calls++;
    }
    count_syncs(state, before, calls);
    row_sync_set_background(true);
    if (!ok)
        state.SkipWithError("a call record was not written or synced");
}
BENCHMARK(call_records_sync_each)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

void call_records_group_commit(benchmark::State& state)
{
    scratch& s = data();
    row_sync_set_background(true);
    row_sync_wait();
    const uint64_t before = sync_calls.load();
    int64_t calls = 0;
    bool ok = true;
    for (auto _ : state) {
        ctrl_run_mutex.lock("call_record_write_bench", 5);
        for (int i = 0; i < group_calls; i++)
            ok = s.write_one_call() > 0 && ok;
        ctrl_run_mutex.unlock("call_record_write_bench", 6);
        ok = row_sync_wait() && ok;
        calls += group_calls;
    }
    count_syncs(state, before, calls);
    if (!ok)
        state.SkipWithError("a call record was not written or synced");
}
BENCHMARK(call_records_group_commit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// ---- SQLite: the same rows, one transaction per call.

struct sqlite_rows {
    std::vector<std::string> cdr, cdrt, cdre;
};

// The values of one call's rows as our writers filled them.
sqlite_rows sample_rows(scratch& s)
{
    ctrl_run_mutex.lock("call_record_write_bench", 7);
    const int row = s.write_one_call();
    const str call_id = tbl_cdr.get(row, col::cdr::i);
    sqlite_rows out;
    for (const char* c : cdr_columns) {
        const str v = tbl_cdr.get(row, str(c));
        out.cdr.emplace_back(v.data(), size_t(v.length()));
    }
    const int trunk_row = tbl_cdrt.find_first(col::cdrt::cid, call_id);
    for (const char* c : cdrt_columns) {
        const str v = tbl_cdrt.get(trunk_row, str(c));
        out.cdrt.emplace_back(v.data(), size_t(v.length()));
    }
    const int extension_row = tbl_cdre.find_first(col::cdre::cid, call_id);
    for (const char* c : cdre_columns) {
        const str v = tbl_cdre.get(extension_row, str(c));
        out.cdre.emplace_back(v.data(), size_t(v.length()));
    }
    ctrl_run_mutex.unlock("call_record_write_bench", 8);
    return out;
}

std::string create_sql(const char* table, const char* const* columns, size_t count)
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + "(row INTEGER PRIMARY KEY";
    for (size_t i = 0; i < count; i++)
        sql += std::string(", \"") + columns[i] + "\" TEXT";
    return sql + ");";
}

std::string insert_sql(const char* table, size_t count)
{
    std::string sql = std::string("INSERT INTO ") + table + " VALUES(NULL";
    for (size_t i = 0; i < count; i++)
        sql += ",?";
    return sql + ")";
}

void call_records_sqlite(benchmark::State& state)
{
    scratch& s = data();
    const sqlite_rows rows = sample_rows(s);
    row_sync_wait();
    sqlite3* db = nullptr;
    const std::string path = s.dir + "/records.sqlite";
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    const std::string schema = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;" +
                               create_sql("cdr", cdr_columns, std::size(cdr_columns)) +
                               create_sql("cdrt", cdrt_columns, std::size(cdrt_columns)) +
                               create_sql("cdre", cdre_columns, std::size(cdre_columns));
    ok = ok && sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* inserts[3] = {};
    const std::vector<std::string>* values[3] = {&rows.cdrt, &rows.cdre, &rows.cdr};
    ok = ok && sqlite3_prepare_v2(db, insert_sql("cdrt", rows.cdrt.size()).c_str(), -1, &inserts[0], nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, insert_sql("cdre", rows.cdre.size()).c_str(), -1, &inserts[1], nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, insert_sql("cdr", rows.cdr.size()).c_str(), -1, &inserts[2], nullptr) == SQLITE_OK;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) == SQLITE_OK;
    if (!ok) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const uint64_t before = sync_calls.load();
    int64_t calls = 0;
    const int64_t per_iteration = state.range(0);
    for (auto _ : state) {
        for (int64_t n = 0; n < per_iteration; n++) {
            ok = sqlite3_step(begin) == SQLITE_DONE && ok;
            sqlite3_reset(begin);
            // The leg rows at the legs' hang-ups, the call row at the end.
            for (int t = 0; t < 3; t++) {
                const std::vector<std::string>& v = *values[t];
                for (size_t c = 0; c < v.size(); c++)
                    sqlite3_bind_text(inserts[t], int(c) + 1, v[c].data(), int(v[c].size()), SQLITE_STATIC);
                ok = sqlite3_step(inserts[t]) == SQLITE_DONE && ok;
                sqlite3_reset(inserts[t]);
            }
            ok = sqlite3_step(commit) == SQLITE_DONE && ok;
            sqlite3_reset(commit);
            calls++;
        }
    }
    count_syncs(state, before, calls);
    for (sqlite3_stmt* statement : inserts)
        sqlite3_finalize(statement);
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(db);
    if (!ok)
        state.SkipWithError("SQLite did not write every call");
}
// Calls per iteration: 1 beside call_records_sync_each, 1,000 (each still
// its own transaction) beside call_records_group_commit.
BENCHMARK(call_records_sqlite)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(call_records_sqlite)->Arg(group_calls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCH_PAIR("records of a two-leg call, one sync per call vs SQLite WAL FULL", "call_records_sync_each/min_time:3.000/real_time",
           "call_records_sqlite/1/min_time:3.000/real_time");
BENCH_PAIR("records of 1,000 two-leg calls, group commit vs SQLite WAL FULL",
           "call_records_group_commit/min_time:3.000/real_time", "call_records_sqlite/1000/min_time:3.000/real_time");
