// A call record table of 1,000,000 rows (the columns of "cdr"): opening it
// by rebuilding the index from the row files and from its bucket files, and
// a query by domain and date; the same data in SQLite with an index on
// (domain, date) and one on each column, built, opened and queried.
//
// The data lives in a private folder under /dev/shm when there is one (a
// million small files on a disk take minutes to make and to remove), and is
// removed at exit (the million row files take some 4 GB there, as each
// small file fills a page). The row files are written directly, not through the
// table, which would sync each of them. Each opening runs once; the queries
// run as often as the library likes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "db/large_table.h"
#include "db/schema.h"

namespace {

// PBX_BENCH_RECORDS overrides the count for machines short of memory.
const int record_rows = [] {
    const char* text = std::getenv("PBX_BENCH_RECORDS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 1000000;
}();
constexpr int domains = 50;
constexpr int days = 365;

std::string domain_of(int i)
{
    return std::to_string(1 + i % domains);
}

std::string date_of(int i)
{
    int day = (i / 7) % days;
    char buf[16];
    std::snprintf(buf, sizeof buf, "2024%02d%02d", 1 + day / 31 % 12, 1 + day % 28);
    return buf;
}

// The cells of record i, in column-name order as the row file keeps them.
std::vector<std::pair<std::string, std::string>> record(int i)
{
    return {
        {"d", domain_of(i)},
        {"f", "ext" + std::to_string(i % 500)},
        {"i", "call-" + std::to_string(i) + "@pbx.example"},
        {"n", i % 50 == 0 ? "true" : "false"},
        {"p", "pcap/" + std::to_string(i) + ".pcap"},
        {"r", std::to_string(i % 5)},
        {"t", "ext" + std::to_string(i * 7 % 500)},
        {"t0", std::to_string(1700000000 + i * 3)},
        {"t1", std::to_string(1700000005 + i * 3)},
        {"t2", std::to_string(1700000065 + i * 3)},
        {"y", date_of(i)},
    };
}

void put_be(std::string& out, uint32_t v, int bytes)
{
    for (int b = bytes - 1; b >= 0; b--)
        out.push_back(char(v >> (8 * b)));
}

// The working folder with the row files; made at the first use, removed
// (with the program's own chdir undone) at exit.
class dataset {
public:
    dataset()
    {
        char cwd[4096];
        old_dir = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/pbx_large_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0)
            std::abort();
        dir = buf.data();
        mkdir("cdr", 0700);
        std::string content;
        for (int i = 1; i <= record_rows; i++) {
            content.assign("TLVB");
            for (const auto& [name, value] : record(i)) {
                put_be(content, uint32_t(name.size()), 2);
                content += name;
                put_be(content, uint32_t(value.size()), 4);
                content += value;
            }
            char path[64];
            std::snprintf(path, sizeof path, "cdr/%d.xml", i);
            int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
                std::abort();
            close(fd);
        }
        int fd = open("cdr/index.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string next = std::to_string(record_rows + 1);
        if (fd < 0 || write(fd, next.data(), next.size()) != ssize_t(next.size()))
            std::abort();
        close(fd);
    }
    ~dataset()
    {
        if (chdir(old_dir.c_str()) != 0)
            return;
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    std::string dir;
    std::string old_dir;
};

dataset& data()
{
    static dataset d;
    return d;
}

void declare_cdr(large_table& t)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++)
        if (entries[i].name->equals("cdr"))
            for (int c = 0; c < entries[i].column_count; c++)
                t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
}

// The buckets exist once a rebuild has written them.
void ensure_buckets()
{
    data();
    struct stat st;
    if (stat("cdr/index", &st) == 0)
        return;
    large_table t;
    declare_cdr(t);
    t.open(str("cdr"));
}

large_table& opened_table()
{
    static std::unique_ptr<large_table> t = [] {
        ensure_buckets();
        auto made = std::make_unique<large_table>();
        declare_cdr(*made);
        made->open(str("cdr"));
        return made;
    }();
    return *t;
}

void large_table_open_rebuild(benchmark::State& state)
{
    data();
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system("rm -rf cdr/index") != 0)
            std::abort();
        auto t = std::make_unique<large_table>();
        declare_cdr(*t);
        state.ResumeTiming();
        t->open(str("cdr"));
        state.PauseTiming();
        if (t->size() != record_rows)
            state.SkipWithError("rows missing after the rebuild");
        t.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = record_rows;
}
BENCHMARK(large_table_open_rebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void large_table_open_buckets(benchmark::State& state)
{
    ensure_buckets();
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<large_table>();
        declare_cdr(*t);
        state.ResumeTiming();
        t->open(str("cdr"));
        state.PauseTiming();
        if (t->size() != record_rows)
            state.SkipWithError("rows missing after reading the buckets");
        t.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = record_rows;
}
BENCHMARK(large_table_open_buckets)->Iterations(1)->Unit(benchmark::kMillisecond);

// The rows of record i's domain and date, straight from the generator.
std::vector<int> expected_rows(int i)
{
    std::string d = domain_of(i), y = date_of(i);
    std::vector<int> rows;
    for (int r = 1; r <= record_rows; r++)
        if (domain_of(r) == d && date_of(r) == y)
            rows.push_back(r);
    return rows;
}

constexpr int probe_record = 12345;

void large_table_query_domain_date(benchmark::State& state)
{
    large_table& t = opened_table();
    {
        resultset rows = t.find_all_2col(str("d"), str(domain_of(probe_record).c_str()), str("y"),
                                         str(date_of(probe_record).c_str()));
        std::vector<int> got;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            got.push_back(*it);
        if (got != expected_rows(probe_record))
            state.SkipWithError("the query found other rows");
    }
    int64_t found = 0;
    int i = 0;
    for (auto _ : state) {
        i = (i + 7919) % record_rows;
        resultset rows = t.find_all_2col(str("d"), str(domain_of(i).c_str()), str("y"), str(date_of(i).c_str()));
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            found++;
    }
    state.counters["rows_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(large_table_query_domain_date);

// ---- SQLite ----

struct sqlite_db {
    sqlite3* db = nullptr;
    ~sqlite_db() { sqlite3_close(db); }
};

void sqlite_build(benchmark::State& state)
{
    data();
    for (auto _ : state) {
        state.PauseTiming();
        unlink("cdr.db");
        state.ResumeTiming();
        sqlite_db s;
        sqlite3_open("cdr.db", &s.db);
        sqlite3_exec(s.db,
                     "CREATE TABLE cdr(row INTEGER PRIMARY KEY, i TEXT, d TEXT, f TEXT, t TEXT, w TEXT, r TEXT,"
                     " p TEXT, t0 TEXT, t1 TEXT, t2 TEXT, y TEXT, n TEXT, calledback TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(s.db, "INSERT INTO cdr(row, d, f, i, n, p, r, t, t0, t1, t2, y) "
                                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (int i = 1; i <= record_rows; i++) {
            sqlite3_bind_int(insert, 1, i);
            int column = 2;
            for (const auto& [name, value] : record(i))
                sqlite3_bind_text(insert, column++, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(s.db,
                     "COMMIT; CREATE INDEX cdr_domain_date ON cdr(d, y); CREATE INDEX cdr_d ON cdr(d);"
                     " CREATE INDEX cdr_y ON cdr(y); ANALYZE;",
                     nullptr, nullptr, nullptr);
    }
    state.counters["rows"] = record_rows;
}
BENCHMARK(sqlite_build)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peers: the composite index, and one index per column as the large
// table keeps them. With one index per column SQLite walks one of them and
// reads each row to test the other column; it is given the date's index,
// the more selective one, which its planner also picks from the statistics.
const char sqlite_query_text[] = "SELECT row FROM cdr INDEXED BY cdr_domain_date WHERE d = ? AND y = ?";
const char sqlite_query_per_column[] = "SELECT row FROM cdr INDEXED BY cdr_y WHERE d = ? AND y = ?";

int64_t sqlite_query(sqlite3* db, sqlite3_stmt* query, int i)
{
    (void)db;
    std::string d = domain_of(i), y = date_of(i);
    sqlite3_bind_text(query, 1, d.c_str(), int(d.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(query, 2, y.c_str(), int(y.size()), SQLITE_TRANSIENT);
    int64_t found = 0;
    while (sqlite3_step(query) == SQLITE_ROW)
        found++;
    sqlite3_reset(query);
    return found;
}

// SQLite reads its pages on demand: opening is the open call and the first
// query.
void sqlite_open_and_first_query(benchmark::State& state)
{
    struct stat st;
    if (stat("cdr.db", &st) != 0) {
        state.SkipWithError("sqlite_build did not run");
        return;
    }
    for (auto _ : state) {
        sqlite_db s;
        sqlite3_open("cdr.db", &s.db);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(s.db, sqlite_query_text, -1, &query, nullptr);
        benchmark::DoNotOptimize(sqlite_query(s.db, query, 12345));
        sqlite3_finalize(query);
    }
}
BENCHMARK(sqlite_open_and_first_query)->Iterations(1)->Unit(benchmark::kMillisecond);

void sqlite_query_with(benchmark::State& state, const char* text)
{
    struct stat st;
    if (stat("cdr.db", &st) != 0) {
        state.SkipWithError("sqlite_build did not run");
        return;
    }
    sqlite_db s;
    sqlite3_open("cdr.db", &s.db);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(s.db, text, -1, &query, nullptr);
    if (sqlite_query(s.db, query, probe_record) != int64_t(expected_rows(probe_record).size()))
        state.SkipWithError("the query found other rows");
    int64_t found = 0;
    int i = 0;
    for (auto _ : state) {
        i = (i + 7919) % record_rows;
        found += sqlite_query(s.db, query, i);
    }
    sqlite3_finalize(query);
    state.counters["rows_per_query"] = double(found) / double(state.iterations());
}

void sqlite_query_domain_date(benchmark::State& state)
{
    sqlite_query_with(state, sqlite_query_text);
}
BENCHMARK(sqlite_query_domain_date);

void sqlite_query_domain_date_per_column(benchmark::State& state)
{
    sqlite_query_with(state, sqlite_query_per_column);
}
BENCHMARK(sqlite_query_domain_date_per_column);

BENCH_PAIR("large-table query vs SQLite, index per column", "large_table_query_domain_date",
           "sqlite_query_domain_date_per_column");
BENCH_PAIR("large-table query vs SQLite, composite index", "large_table_query_domain_date",
           "sqlite_query_domain_date");

}  // namespace
