// Tables against SQLite: rows saved per second (one file per row here, one
// transaction per save there), and find_first / count per second at 100000
// rows, on an indexed column and on a column that must be scanned. Both
// sides sync every save to the disk, so saves are timed by the wall clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_pairs.h"
#include "db/table.h"

namespace {

constexpr int query_rows = 100000;
const str c_indexed("indexed");
const str c_plain("plain");

// A private working directory for the files of one benchmark.
struct scratch_dir {
    std::string path;
    std::string old;
    scratch_dir()
    {
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        char templ[] = "/tmp/pbx_db_bench_XXXXXX";
        path = mkdtemp(templ) ? templ : "/tmp";
        if (chdir(path.c_str()) != 0)
            std::abort();
    }
    ~scratch_dir()
    {
        if (chdir(old.c_str()) != 0)
            std::abort();
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
};

str value_text(const char* prefix, int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, n);
    return str(buf);
}

// Cells: "indexed" holds "u<i % 1000>" (100 rows per value), "plain" holds
// "p<i>" (one row per value).
table& query_table()
{
    static table* t = [] {
        table* made = new table(false);
        made->add_column(c_indexed, true, false);
        made->add_column(c_plain, false, false);
        for (int i = 1; i <= query_rows; i++) {
            made->set(i, c_indexed, value_text("u", i % 1000), save::later);
            made->set(i, c_plain, value_text("p", i), save::later);
        }
        return made;
    }();
    return *t;
}

sqlite3* open_query_db(const char* file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file, &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; DROP TABLE IF EXISTS t;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, indexed TEXT, plain TEXT);"
                     "CREATE INDEX t_indexed ON t(indexed); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (int i = 1; i <= query_rows; i++) {
        std::string u = "u" + std::to_string(i % 1000), p = "p" + std::to_string(i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, u.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

// The two SQLite copies of the query table, built once: in memory, and in a
// file in a scratch directory that goes away at exit.
struct query_dbs {
    scratch_dir dir;
    sqlite3* memory = nullptr;
    sqlite3* file = nullptr;
    query_dbs()
    {
        memory = open_query_db(":memory:");
        file = open_query_db((dir.path + "/query.db").c_str());
    }
    ~query_dbs()
    {
        sqlite3_close(memory);
        sqlite3_close(file);
    }
};

void run_sqlite_query(benchmark::State& state, bool in_file, const char* sql, bool plain_values)
{
    static query_dbs dbs;
    sqlite3* db = in_file ? dbs.file : dbs.memory;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    // The same probes as the table's own benchmarks: "u5" is first at row 5
    // and held by 100 rows, "p77" by row 77 alone.
    sqlite3_bind_text(stmt, 1, plain_values ? "p77" : "u5", -1, SQLITE_TRANSIENT);
    int probe = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_reset(stmt);
    bool counting = std::string(sql).find("count(") != std::string::npos;
    int expected = counting ? (plain_values ? 1 : query_rows / 1000) : (plain_values ? 77 : 5);
    if (probe != expected)
        state.SkipWithError("wrong answer");
    int i = 0;
    for (auto _ : state) {
        i = i * 7919 % query_rows + 1;
        std::string value = plain_values ? "p" + std::to_string(i) : "u" + std::to_string(i % 1000);
        sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        sqlite3_reset(stmt);
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(stmt);
}

}  // namespace

// ---- saves ----
//
// Each save makes one row durable before the next: ours writes the row file
// to a temporary name, syncs it, renames it over the old one and syncs the
// folder; SQLite in WAL mode with synchronous=FULL appends the page to the
// log and syncs the log once per transaction, which is the fair peer (the
// old rollback-journal mode syncs the journal, the database and the folder).
// The last value saved is read back from the disk once after the timing.

static void table_save_row(benchmark::State& state)
{
    scratch_dir dir;
    int n = 0;
    {
        table t(true);
        t.add_column(c_indexed, true, false);
        t.add_column(c_plain, false, false);
        t.load(str("bench"));
        for (auto _ : state) {
            n++;
            t.set(1 + n % 1000, c_plain, value_text("value-", n), save::now);
        }
    }
    table again(true);
    again.add_column(c_indexed, true, false);
    again.add_column(c_plain, false, false);
    again.load(str("bench"));
    if (!again.get(1 + n % 1000, c_plain).equals(value_text("value-", n)))
        state.SkipWithError("the last saved row did not read back");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(table_save_row)->UseRealTime();

static void sqlite_save_row(benchmark::State& state, const char* file, const char* mode)
{
    scratch_dir dir;
    sqlite3* db = nullptr;
    sqlite3_open(file, &db);
    std::string setup = std::string(mode) +
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, indexed TEXT, plain TEXT);"
                        "CREATE INDEX t_indexed ON t(indexed)";
    sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES(?, '', ?)", -1, &stmt, nullptr);
    int n = 0;
    for (auto _ : state) {
        n++;
        std::string value = "value-" + std::to_string(n);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int(stmt, 1, 1 + n % 1000);
        sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // Read back through a new connection.
    sqlite3_open(file, &db);
    sqlite3_prepare_v2(db, "SELECT plain FROM t WHERE id = ?", -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, 1 + n % 1000);
    bool found = std::string(file) == ":memory:" ||
                 (sqlite3_step(stmt) == SQLITE_ROW &&
                  "value-" + std::to_string(n) == reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!found)
        state.SkipWithError("the last saved row did not read back");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(sqlite_save_row, wal_full, "bench.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;")
    ->UseRealTime();
BENCHMARK_CAPTURE(sqlite_save_row, rollback_journal, "bench.db", "PRAGMA journal_mode=DELETE;")->UseRealTime();
BENCHMARK_CAPTURE(sqlite_save_row, memory, ":memory:", "")->UseRealTime();
BENCH_PAIR("row save vs SQLite WAL synchronous=FULL", "table_save_row/real_time",
           "sqlite_save_row/wal_full/real_time");

// ---- queries at 100000 rows ----

static void table_find_first_indexed(benchmark::State& state)
{
    table& t = query_table();
    if (t.find_first(c_indexed, value_text("u", 5)) != 5)
        state.SkipWithError("wrong answer");
    int i = 0;
    for (auto _ : state) {
        i = i * 7919 % query_rows + 1;
        benchmark::DoNotOptimize(t.find_first(c_indexed, value_text("u", i % 1000)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(table_find_first_indexed);

static void table_find_first_scanned(benchmark::State& state)
{
    table& t = query_table();
    if (t.find_first(c_plain, value_text("p", 77)) != 77)
        state.SkipWithError("wrong answer");
    int i = 0;
    for (auto _ : state) {
        i = i * 7919 % query_rows + 1;
        benchmark::DoNotOptimize(t.find_first(c_plain, value_text("p", i)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(table_find_first_scanned);

static void table_count_indexed(benchmark::State& state)
{
    table& t = query_table();
    if (t.count(c_indexed, value_text("u", 5)) != query_rows / 1000)
        state.SkipWithError("wrong answer");
    int i = 0;
    for (auto _ : state) {
        i = i * 7919 % query_rows + 1;
        benchmark::DoNotOptimize(t.count(c_indexed, value_text("u", i % 1000)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(table_count_indexed);

static void table_count_scanned(benchmark::State& state)
{
    table& t = query_table();
    if (t.count(c_plain, value_text("p", 77)) != 1)
        state.SkipWithError("wrong answer");
    int i = 0;
    for (auto _ : state) {
        i = i * 7919 % query_rows + 1;
        benchmark::DoNotOptimize(t.count(c_plain, value_text("p", i)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(table_count_scanned);

static void sqlite_query(benchmark::State& state, bool in_file, const char* sql, bool plain_values)
{
    run_sqlite_query(state, in_file, sql, plain_values);
}
// find_first: the lowest matching row; a scan in row order stops at the first.
#define FIRST_INDEXED "SELECT id FROM t WHERE indexed = ? ORDER BY id LIMIT 1"
#define FIRST_SCANNED "SELECT id FROM t WHERE plain = ? ORDER BY id LIMIT 1"
#define COUNT_INDEXED "SELECT count(*) FROM t WHERE indexed = ?"
#define COUNT_SCANNED "SELECT count(*) FROM t WHERE plain = ?"
BENCHMARK_CAPTURE(sqlite_query, find_first_indexed_memory, false, FIRST_INDEXED, false);
BENCHMARK_CAPTURE(sqlite_query, find_first_scanned_memory, false, FIRST_SCANNED, true);
BENCHMARK_CAPTURE(sqlite_query, count_indexed_memory, false, COUNT_INDEXED, false);
BENCHMARK_CAPTURE(sqlite_query, count_scanned_memory, false, COUNT_SCANNED, true);
BENCHMARK_CAPTURE(sqlite_query, find_first_indexed_file, true, FIRST_INDEXED, false);
BENCHMARK_CAPTURE(sqlite_query, find_first_scanned_file, true, FIRST_SCANNED, true);
BENCHMARK_CAPTURE(sqlite_query, count_indexed_file, true, COUNT_INDEXED, false);
BENCHMARK_CAPTURE(sqlite_query, count_scanned_file, true, COUNT_SCANNED, true);
