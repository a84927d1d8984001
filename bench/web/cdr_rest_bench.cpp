// rest/domain/<D>/cdrs over a 30-day range of 1,000,000 call records: the
// count ("start" and "end") and the first page of 50 entries ("page=1&size=50"
// as well), answered by the code behind the route (cdr_list_answer, after
// the caller is admitted), beside SQLite answering the same from an indexed
// table in memory and formatting the same entries. Both answers must be
// equal, byte for byte.
//
// The records spread over 365 days and 50 domains (1 in 53 private); the
// calls of the measured domain have an extension leg each and every second
// one a trunk leg. The row files are written directly into a private
// folder under /dev/shm when there is one (some 4 GB for a million, as each
// small file fills a page) and the tables opened over them, which builds
// their indexes; the folder is removed at exit. PBX_BENCH_RECORDS sets
// fewer records for machines short of memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_pairs.h"
#include "core/format.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "system/threads.h"
#include "web/rest/admin/cdr_endpoints.h"

namespace {

const int record_rows = [] {
    const char* text = std::getenv("PBX_BENCH_RECORDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 1000000;
}();
constexpr int domains = 50;
constexpr int measured_domain = 7;
constexpr int year_days = 365;
constexpr int range_days = 30;

// The 365 days of 2026 as YYYYMMDD.
const std::vector<std::string>& year()
{
    static const std::vector<std::string> days = [] {
        static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        std::vector<std::string> out;
        for (int m = 0; m < 12; m++)
            for (int d = 1; d <= lengths[m]; d++) {
                const int month = m + 1;
                out.push_back(std::string("2026") + (month < 10 ? "0" : "") + std::to_string(month) +
                              (d < 10 ? "0" : "") + std::to_string(d));
            }
        return out;
    }();
    return days;
}

int day_of(int row)
{
    return int(int64_t(row - 1) * year_days / record_rows);
}

int domain_of(int row)
{
    return 1 + row % domains;
}

using cells = std::vector<std::pair<std::string, std::string>>;

std::string call_id_of(int row)
{
    return "call-" + std::to_string(row) + "@pbx.example";
}

// Record row's cells in column-name order, as a saved row file keeps them
// (empty cells are left out).
cells record(int row)
{
    const int64_t start = 1767225600 + int64_t(day_of(row)) * 86400 + row % 80000;
    cells c;
    c.push_back({"d", std::to_string(domain_of(row))});
    c.push_back({"f", "\"Caller " + std::to_string(row % 997) + "\" <sip:+1212555" + std::to_string(1000 + row % 9000) +
                          "@example.com>"});
    c.push_back({"i", call_id_of(row)});
    if (row % 53 == 0)
        c.push_back({"n", "true"});
    if (row % 10 == 0)
        c.push_back({"p", "pcap/20260101/1200-" + std::to_string(row) + ".pcap"});
    if (row % 7 == 0)
        c.push_back({"r", std::to_string(row % 5)});
    c.push_back({"t", "<sip:" + std::to_string(100 + row % 200) + "@example.com>"});
    c.push_back({"t0", std::to_string(start) + ".000"});
    if (row % 5 != 0) {
        c.push_back({"t1", std::to_string(start + 5) + ".120"});
        c.push_back({"t2", std::to_string(start + 65 + row % 300) + ".480"});
    }
    c.push_back({"y", year()[size_t(day_of(row))]});
    return c;
}

void put_be(std::string& out, uint32_t v, int bytes)
{
    for (int b = bytes - 1; b >= 0; b--)
        out.push_back(char(v >> (8 * b)));
}

void write_row(const std::string& table, int row, const cells& c)
{
    std::string content = "TLVB";
    for (const auto& [name, value] : c) {
        put_be(content, uint32_t(name.size()), 2);
        content += name;
        put_be(content, uint32_t(value.size()), 4);
        content += value;
    }
    const std::string path = table + "/" + std::to_string(row) + ".xml";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        std::abort();
    close(fd);
}

void write_next_row(const std::string& table, int next)
{
    const std::string text = std::to_string(next);
    const std::string path = table + "/index.txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    close(fd);
}

// The leg rows of the measured domain's calls, in the order the tables
// number them: (cdr row, account, client matter code) and (cdr row, trunk).
struct extension_leg {
    int call;
    int account;
    std::string cmc;
};
struct trunk_leg {
    int call;
    int trunk;
};

std::vector<extension_leg> extension_legs()
{
    std::vector<extension_leg> legs;
    for (int row = 1; row <= record_rows; row++)
        if (domain_of(row) == measured_domain)
            legs.push_back({row, 1 + row % 200, row % 3 == 0 ? "cm" + std::to_string(row % 11) : ""});
    return legs;
}

std::vector<trunk_leg> trunk_legs()
{
    std::vector<trunk_leg> legs;
    for (int row = 1; row <= record_rows; row++)
        if (domain_of(row) == measured_domain && row % 2 == 0)
            legs.push_back({row, 1 + row % 3});
    return legs;
}

class dataset {
public:
    dataset()
    {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/pbx_cdr_rest_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0)
            std::abort();
        dir = buf.data();
        mkdir("cdr", 0700);
        mkdir("cdre", 0700);
        mkdir("cdrt", 0700);
        for (int row = 1; row <= record_rows; row++)
            write_row("cdr", row, record(row));
        write_next_row("cdr", record_rows + 1);
        int leg_row = 0;
        for (const extension_leg& leg : extension_legs()) {
            cells c = {{"cid", call_id_of(leg.call)}};
            if (!leg.cmc.empty())
                c.push_back({"cmc", leg.cmc});
            c.push_back({"d", std::to_string(measured_domain)});
            c.push_back({"u", std::to_string(leg.account)});
            write_row("cdre", ++leg_row, c);
        }
        write_next_row("cdre", leg_row + 1);
        leg_row = 0;
        for (const trunk_leg& leg : trunk_legs())
            write_row("cdrt", ++leg_row,
                      {{"cid", call_id_of(leg.call)}, {"d", std::to_string(measured_domain)}, {"i", std::to_string(leg.trunk)}});
        write_next_row("cdrt", leg_row + 1);
        // Opening finds no index folder and builds the indexes from the rows.
        init_tables();
    }
    ~dataset()
    {
        if (chdir("/") != 0)
            return;
        const std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    std::string dir;
};

dataset& data()
{
    static dataset d;
    return d;
}

// The last 30 days of the year.
std::string range_query()
{
    return "start=" + year()[year_days - range_days] + "&end=" + year()[year_days - 1];
}

str ours(const std::string& query)
{
    data();
    ctrl_run_mutex.lock("cdr_rest_bench", 1);
    const str body = cdr_list_answer(measured_domain, 0, str(query.c_str()));
    ctrl_run_mutex.unlock("cdr_rest_bench", 2);
    return body;
}

// ---- SQLite: the same rows, an index on (d, n, y) and on each leg table's
// (cid, d); the entries formatted with the same JSON rules.

struct sqlite_data {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* page = nullptr;
    sqlite_data()
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE cdr(row INTEGER PRIMARY KEY, i TEXT, d TEXT, f TEXT, t TEXT, r TEXT, p TEXT,"
                     " t0 TEXT, t1 TEXT, t2 TEXT, y TEXT, n TEXT);"
                     " CREATE TABLE cdre(row INTEGER PRIMARY KEY, cid TEXT, d TEXT, u TEXT, cmc TEXT);"
                     " CREATE TABLE cdrt(row INTEGER PRIMARY KEY, cid TEXT, d TEXT, i TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        static const char* const columns[] = {"i", "d", "f", "t", "r", "p", "t0", "t1", "t2", "y", "n"};
        for (int row = 1; row <= record_rows; row++) {
            const cells c = record(row);
            sqlite3_bind_int(insert, 1, row);
            for (int n = 0; n < 11; n++) {
                std::string value;
                for (const auto& [name, v] : c)
                    if (name == columns[n])
                        value = v;
                sqlite3_bind_text(insert, n + 2, value.data(), int(value.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        const std::string domain = std::to_string(measured_domain);
        sqlite3_prepare_v2(db, "INSERT INTO cdre VALUES(?,?,?,?,?)", -1, &insert, nullptr);
        int leg_row = 0;
        for (const extension_leg& leg : extension_legs()) {
            const std::string cid = call_id_of(leg.call), u = std::to_string(leg.account);
            sqlite3_bind_int(insert, 1, ++leg_row);
            sqlite3_bind_text(insert, 2, cid.data(), int(cid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, domain.data(), int(domain.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, u.data(), int(u.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, leg.cmc.data(), int(leg.cmc.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(db, "INSERT INTO cdrt VALUES(?,?,?,?)", -1, &insert, nullptr);
        leg_row = 0;
        for (const trunk_leg& leg : trunk_legs()) {
            const std::string cid = call_id_of(leg.call), i = std::to_string(leg.trunk);
            sqlite3_bind_int(insert, 1, ++leg_row);
            sqlite3_bind_text(insert, 2, cid.data(), int(cid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, domain.data(), int(domain.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, i.data(), int(i.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db,
                     "COMMIT; CREATE INDEX cdr_d_n_y ON cdr(d, n, y); CREATE INDEX cdre_cid ON cdre(cid, d);"
                     " CREATE INDEX cdrt_cid ON cdrt(cid, d); ANALYZE;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "SELECT count(*) FROM cdr WHERE d = ?1 AND n = '' AND y BETWEEN ?2 AND ?3", -1, &count,
                           nullptr);
        sqlite3_prepare_v2(
            db,
            "SELECT c.row, c.i, c.f, c.t, c.t0, c.t1, c.t2, c.r, c.p,"
            " (SELECT e.cmc FROM cdre e WHERE e.cid = c.i AND e.d = c.d AND e.cmc != '' ORDER BY e.row DESC LIMIT 1),"
            " (SELECT group_concat(u, ',') FROM (SELECT e.u FROM cdre e WHERE e.cid = c.i AND e.d = c.d"
            "   GROUP BY e.u ORDER BY min(e.row))),"
            " (SELECT group_concat(i, ',') FROM (SELECT k.i FROM cdrt k WHERE k.cid = c.i AND k.d = c.d"
            "   GROUP BY k.i ORDER BY min(k.row)))"
            // The page is chosen first, so that the legs are looked up for
            // its 50 rows only, not for every row of the range.
            " FROM (SELECT * FROM cdr WHERE d = ?1 AND n = '' AND y BETWEEN ?2 AND ?3 ORDER BY row DESC LIMIT 50) c"
            " ORDER BY c.row DESC",
            -1, &page, nullptr);
    }
    ~sqlite_data()
    {
        sqlite3_finalize(count);
        sqlite3_finalize(page);
        sqlite3_close(db);
    }
};

sqlite_data& database()
{
    static sqlite_data d;
    return d;
}

str column_text(sqlite3_stmt* s, int c)
{
    const unsigned char* text = sqlite3_column_text(s, c);
    return text ? str(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, c)) : str();
}

void bind_range(sqlite3_stmt* s)
{
    const std::string domain = std::to_string(measured_domain);
    sqlite3_bind_text(s, 1, domain.data(), int(domain.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, year()[year_days - range_days].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, year()[year_days - 1].c_str(), -1, SQLITE_STATIC);
}

str sqlite_count()
{
    sqlite_data& d = database();
    bind_range(d.count);
    int64_t n = 0;
    if (sqlite3_step(d.count) == SQLITE_ROW)
        n = sqlite3_column_int64(d.count, 0);
    sqlite3_reset(d.count);
    return str(n, 0);
}

str sqlite_page()
{
    sqlite_data& d = database();
    bind_range(d.page);
    str out("[");
    bool any = false;
    while (sqlite3_step(d.page) == SQLITE_ROW) {
        if (any)
            out.append_char(',');
        any = true;
        sqlite3_stmt* s = d.page;
        out.append(format("{\"id\":%d,\"call_id\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"end\":%j,"
                          "\"rating\":%j,\"cmc\":%j,\"pcap\":%s,\"extensions\":[%s],\"trunks\":[%s]}",
                          format_arg_int(sqlite3_column_int(s, 0)), format_arg_str(column_text(s, 1)),
                          format_arg_str(column_text(s, 2)), format_arg_str(column_text(s, 3)),
                          format_arg_str(column_text(s, 4)), format_arg_str(column_text(s, 5)),
                          format_arg_str(column_text(s, 6)), format_arg_str(column_text(s, 7)),
                          format_arg_str(column_text(s, 9)),
                          format_arg_cstr(column_text(s, 8).is_empty() ? "false" : "true"),
                          format_arg_str(column_text(s, 10)), format_arg_str(column_text(s, 11))));
    }
    sqlite3_reset(d.page);
    out.append_char(']');
    return out;
}

const std::string count_query = range_query();
const std::string page_query = range_query() + "&page=1&size=50";

void cdr_rest_count_large_table(benchmark::State& state)
{
    data();
    str body;
    ctrl_run_mutex.lock("cdr_rest_bench", 3);
    for (auto _ : state)
        body = cdr_list_answer(measured_domain, 0, str(count_query.c_str()));
    ctrl_run_mutex.unlock("cdr_rest_bench", 4);
    if (body != sqlite_count())
        state.SkipWithError("the count differs from SQLite's");
    state.counters["records"] = double(body.to_int64());
}
BENCHMARK(cdr_rest_count_large_table)->Unit(benchmark::kMicrosecond);

void cdr_rest_count_sqlite(benchmark::State& state)
{
    database();
    str body;
    for (auto _ : state)
        body = sqlite_count();
    if (body != ours(count_query))
        state.SkipWithError("the count differs from ours");
    state.counters["records"] = double(body.to_int64());
}
BENCHMARK(cdr_rest_count_sqlite)->Unit(benchmark::kMicrosecond);

void cdr_rest_page_large_table(benchmark::State& state)
{
    data();
    str body;
    ctrl_run_mutex.lock("cdr_rest_bench", 5);
    for (auto _ : state)
        body = cdr_list_answer(measured_domain, 0, str(page_query.c_str()));
    ctrl_run_mutex.unlock("cdr_rest_bench", 6);
    const str peer = sqlite_page();
    if (body != peer) {
        std::fprintf(stderr, "ours:   %.*s\nsqlite: %.*s\n", 400, body.data(), 400, peer.data());
        state.SkipWithError("the page differs from SQLite's");
    }
    state.counters["bytes_out"] = double(body.length());
}
BENCHMARK(cdr_rest_page_large_table)->Unit(benchmark::kMicrosecond);

void cdr_rest_page_sqlite(benchmark::State& state)
{
    database();
    str body;
    for (auto _ : state)
        body = sqlite_page();
    if (body != ours(page_query))
        state.SkipWithError("the page differs from ours");
    state.counters["bytes_out"] = double(body.length());
}
BENCHMARK(cdr_rest_page_sqlite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCH_PAIR("rest/domain/D/cdrs count, 30 of 365 days, 1,000,000 records vs SQLite", "cdr_rest_count_large_table",
           "cdr_rest_count_sqlite");
BENCH_PAIR("rest/domain/D/cdrs first page of 50, 30 days, 1,000,000 records vs SQLite", "cdr_rest_page_large_table",
           "cdr_rest_page_sqlite");
