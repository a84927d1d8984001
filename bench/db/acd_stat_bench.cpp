// An ACD's statistics of one day among 200,000 queue records (100 days of
// 2,000 calls, 20 agents), as the supervisors' REST request builds them
// (rest/acd/A/stat?date=D, the answer built and sent on a connection
// without a socket), beside SQLite computing the same sums from the same
// rows: an indexed table, GROUP BY agent for the answered calls, for the
// missed-call marks and for the exit reasons of the calls nobody took. Both
// answers are written by the same format calls and compared byte for byte
// once, through a real loopback connection for ours.
//
// The tables live in a scratch folder under /dev/shm when there is one;
// the folder is removed at exit.
//
// Measured on the shared 8-vCPU machine while tests ran (2026-12-15):
// before, ours 11.5 ms of CPU per query and SQLite 3.55 to 5.9 ms: each of
// the day's 2,000 records was read from its row file (open, fstat, read,
// close; 61% of the query) for its durations, since only indexed cells are
// in memory. The large table now keeps the contents of the row files it
// read or wrote lately (2 MB per table), as SQLite's page cache keeps its
// pages: ours 2.5 to 4.0 ms, SQLite 2.9 to 3.1 ms in the same runs, ratio
// 0.8 to 1.35, within the aim of 2. What is left is parsing each row's
// cells and the column name lookups of large_table::get.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "core/format.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "net/listen_port.h"
#include "net/tcp_socket.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/date_formats.h"
#include "pbx/domain/domains.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest_users/acd_records.h"

namespace {

constexpr int records = 200000;
constexpr int days = 100;
constexpr int agents = 20;
constexpr int64_t idle_limit_ms = 28800 * 1000;  // the request's default "idle"
const char* const wanted_day = "20260309";
const char* const reasons[] = {"rw", "hw", "hr", "user", "max", "x"};

// The day of record i: 100 days back from the wanted one, 2,000 each.
std::string day_of(int i)
{
    static std::vector<std::string> names;
    if (names.empty()) {
        str d(wanted_day);
        for (int k = 0; k < days; k++) {
            names.emplace_back(d.data(), size_t(d.length()));
            d = get_previous_day(d);
        }
    }
    return names[size_t(i % days)];
}

struct scratch {
    std::string dir;
    int acd = 0;
    std::vector<int> agent_ids;
    scratch()
    {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/pbx_acd_stat_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0)
            std::abort();
        dir = buf.data();
        init_tables();
        registry_assign_defaults();
        ctrl_run_mutex.lock("acd_stat_bench", 1);
        create_domain({str("example.com")});
        const int domain = find_domain_alias(str("example.com"));
        acd = create_user(domain, 0, {str("500")}, str("acds"), true, false).to_int();
        for (int a = 0; a < agents; a++)
            agent_ids.push_back(create_user(domain, 0, {str(100 + a, 0)}, str("extensions"), true, false).to_int());
        const str acd_text(acd, 0);
        for (int i = 0; i < records; i++) {
            const int row = tbl_cdri.new_row(false);
            tbl_cdri.set(row, col::cdri::cid, str(("acd-call-" + std::to_string(i)).c_str()), false);
            tbl_cdri.set(row, col::cdri::u, acd_text, false);
            tbl_cdri.set(row, col::cdri::ds, str(day_of(i).c_str()), false);
            tbl_cdri.set(row, col::cdri::di, str(int64_t(1000 + i % 7000), 0), false);
            tbl_cdri.set(row, col::cdri::dr, str(int64_t(2000 + i % 9000), 0), false);
            tbl_cdri.set(row, col::cdri::dh, str(int64_t(i % 3 == 0 ? i % 20000 : 0), 0), false);
            // Every seventh call nobody took: an exit reason instead.
            if (i % 7 == 3) {
                tbl_cdri.set(row, col::cdri::r, str(reasons[i % 6]), false);
            } else {
                tbl_cdri.set(row, col::cdri::e, str(agent_ids[size_t(i % agents)], 0), false);
                tbl_cdri.set(row, col::cdri::dt, str(int64_t(30000 + (i * 37) % 600000), 0), false);
                // Some idle times lie beyond the limit and do not count.
                tbl_cdri.set(row, col::cdri::dl, str(int64_t(i % 11 == 0 ? 40000000 : (i * 13) % 900000), 0), false);
            }
            if (i % 10 == 1)
                tbl_cdri.set(row, col::cdri::im,
                             format("%d %d", format_arg_int(agent_ids[size_t((i + 1) % agents)]),
                                    format_arg_int(agent_ids[size_t((i + 5) % agents)])),
                             false);
            tbl_cdri.save_row(row);
        }
        web_sessions[str("acd-stat-bench")].level = web_level_administrator;
        ctrl_run_mutex.unlock("acd_stat_bench", 2);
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

const str stat_query = str("date=") + str(wanted_day);

// Our answer, read back through a loopback connection: the body only.
std::string our_answer(scratch& s)
{
    listen_port listener;
    tcp_socket client;
    tcp_connection c;
    if (!listener.open(0, str("\x7f\x00\x00\x01", 4)))
        return std::string();
    client.connect(ip_address(str("\x7f\x00\x00\x01", 4), listener.get_port()), false);
    c.socket.accept(listener);
    c.session_id = str("acd-stat-bench");
    rest_acd_stat(c, s.acd, str("GET"), str(), stat_query);
    c.slowed = false;
    c.flush();
    std::string answer;
    size_t body_at = std::string::npos, length = 0;
    char buffer[65536];
    while (body_at == std::string::npos || answer.size() < body_at + length) {
        pollfd p{client.get_fd(), POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t n = read(client.get_fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
        const size_t end = answer.find("\r\n\r\n");
        if (body_at == std::string::npos && end != std::string::npos) {
            body_at = end + 4;
            const size_t at = answer.find("Content-Length: ");
            length = at == std::string::npos ? 0 : size_t(std::atoll(answer.c_str() + at + 16));
        }
    }
    return body_at == std::string::npos ? answer : answer.substr(body_at);
}

void acd_stat_rest(benchmark::State& state)
{
    scratch& s = data();
    tcp_connection c;
    c.session_id = str("acd-stat-bench");
    ctrl_run_mutex.lock("acd_stat_bench", 3);
    for (auto _ : state)
        rest_acd_stat(c, s.acd, str("GET"), str(), stat_query);
    ctrl_run_mutex.unlock("acd_stat_bench", 4);
    state.counters["records"] = double(records / days);
}
BENCHMARK(acd_stat_rest)->Unit(benchmark::kMillisecond);

// ---- SQLite: the same rows in an indexed table, the sums by GROUP BY.

struct sqlite_data {
    sqlite3* db = nullptr;
    sqlite3_stmt* answered = nullptr;
    sqlite3_stmt* missed = nullptr;
    sqlite3_stmt* exits = nullptr;
    sqlite_data()
    {
        data();
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE cdri(row INTEGER PRIMARY KEY, u INTEGER, ds TEXT, e INTEGER, di INTEGER,"
                     " dr INTEGER, dt INTEGER, dh INTEGER, dl INTEGER, r TEXT);"
                     " CREATE TABLE missed(rec INTEGER, u INTEGER, ds TEXT, agent INTEGER);"
                     " CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        ctrl_run_mutex.lock("acd_stat_bench", 5);
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* insert_missed = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cdri VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO missed VALUES(?,?,?,?)", -1, &insert_missed, nullptr);
        for (int row = tbl_cdri.first(); row > 0; row = tbl_cdri.next(row)) {
            const str ds = tbl_cdri.get(row, col::cdri::ds);
            const str reason = tbl_cdri.get(row, col::cdri::r);
            const int u = tbl_cdri.get(row, col::cdri::u).to_int();
            sqlite3_bind_int(insert, 1, row);
            sqlite3_bind_int(insert, 2, u);
            sqlite3_bind_text(insert, 3, ds.data(), ds.length(), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, tbl_cdri.get(row, col::cdri::e).to_int());
            const str* const ms[] = {&col::cdri::di, &col::cdri::dr, &col::cdri::dt, &col::cdri::dh, &col::cdri::dl};
            for (int k = 0; k < 5; k++)
                sqlite3_bind_int64(insert, 5 + k, tbl_cdri.get(row, *ms[k]).to_int64());
            sqlite3_bind_text(insert, 10, reason.data(), reason.length(), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            const str im = tbl_cdri.get(row, col::cdri::im);
            for (int w = 0; !im.word(w, str(" ")).is_empty(); w++) {
                sqlite3_bind_int(insert_missed, 1, row);
                sqlite3_bind_int(insert_missed, 2, u);
                sqlite3_bind_text(insert_missed, 3, ds.data(), ds.length(), SQLITE_TRANSIENT);
                sqlite3_bind_int(insert_missed, 4, im.word(w, str(" ")).to_int());
                sqlite3_step(insert_missed);
                sqlite3_reset(insert_missed);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(insert_missed);
        sqlite3_stmt* names = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO names VALUES(?,?)", -1, &names, nullptr);
        for (int row = tbl_users.first(); row > 0; row = tbl_users.next(row)) {
            const str name = get_account_name(row);
            sqlite3_bind_int(names, 1, row);
            sqlite3_bind_text(names, 2, name.data(), name.length(), SQLITE_TRANSIENT);
            sqlite3_step(names);
            sqlite3_reset(names);
        }
        sqlite3_finalize(names);
        ctrl_run_mutex.unlock("acd_stat_bench", 6);
        sqlite3_exec(db, "COMMIT; CREATE INDEX cdri_u_ds ON cdri(u, ds); CREATE INDEX missed_u_ds ON missed(u, ds);"
                         " ANALYZE;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT n.name, count(*), sum(c.di), sum(c.dr), sum(c.dt), sum(c.dh),"
                           " sum(c.dl < ?3), sum(CASE WHEN c.dl < ?3 THEN c.dl ELSE 0 END)"
                           " FROM cdri c JOIN names n ON n.id = c.e"
                           " WHERE c.u = ?1 AND c.ds = ?2 AND c.dt > 0 AND n.name != '' GROUP BY n.name",
                           -1, &answered, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT n.name, count(*) FROM missed m JOIN names n ON n.id = m.agent"
                           " WHERE m.u = ?1 AND m.ds = ?2 AND n.name != '' GROUP BY n.name",
                           -1, &missed, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT c.r, count(*) FROM cdri c LEFT JOIN names n ON n.id = c.e"
                           " WHERE c.u = ?1 AND c.ds = ?2 AND (n.name IS NULL OR n.name = '' OR c.dt <= 0)"
                           " GROUP BY c.r",
                           -1, &exits, nullptr);
    }
    ~sqlite_data()
    {
        sqlite3_finalize(answered);
        sqlite3_finalize(missed);
        sqlite3_finalize(exits);
        sqlite3_close(db);
    }
};

str column_text(sqlite3_stmt* s, int c)
{
    const unsigned char* text = sqlite3_column_text(s, c);
    return text ? str(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, c)) : str();
}

void bind_day(sqlite3_stmt* s, int acd, bool with_limit)
{
    sqlite3_bind_int(s, 1, acd);
    sqlite3_bind_text(s, 2, wanted_day, -1, SQLITE_STATIC);
    if (with_limit)
        sqlite3_bind_int64(s, 3, idle_limit_ms);
}

str sqlite_answer(sqlite_data& db, int acd)
{
    std::map<str, acd_agent_sums> by_agent;
    std::map<str, int64_t> exits;
    bind_day(db.answered, acd, true);
    while (sqlite3_step(db.answered) == SQLITE_ROW) {
        acd_agent_sums& a = by_agent[column_text(db.answered, 0)];
        a.calls = sqlite3_column_int64(db.answered, 1);
        a.ivr = sqlite3_column_int64(db.answered, 2);
        a.ring = sqlite3_column_int64(db.answered, 3);
        a.talk = sqlite3_column_int64(db.answered, 4);
        a.hold = sqlite3_column_int64(db.answered, 5);
        a.idle_calls = sqlite3_column_int64(db.answered, 6);
        a.idle_sum = sqlite3_column_int64(db.answered, 7);
    }
    sqlite3_reset(db.answered);
    bind_day(db.missed, acd, false);
    while (sqlite3_step(db.missed) == SQLITE_ROW)
        by_agent[column_text(db.missed, 0)].missed = sqlite3_column_int64(db.missed, 1);
    sqlite3_reset(db.missed);
    bind_day(db.exits, acd, false);
    while (sqlite3_step(db.exits) == SQLITE_ROW)
        exits[str(acd_exit_key(column_text(db.exits, 0)))] += sqlite3_column_int64(db.exits, 1);
    sqlite3_reset(db.exits);

    // The same answer text as the program's, so the two compare byte for byte.
    return acd_stat_json(by_agent, exits);
}

void acd_stat_sqlite(benchmark::State& state)
{
    scratch& s = data();
    static sqlite_data db;
    str answer;
    for (auto _ : state) {
        answer = sqlite_answer(db, s.acd);
        benchmark::DoNotOptimize(answer);
    }
    ctrl_run_mutex.lock("acd_stat_bench", 7);
    const std::string ours = our_answer(s);
    ctrl_run_mutex.unlock("acd_stat_bench", 8);
    const std::string theirs(answer.data(), size_t(answer.length()));
    if (ours != theirs || theirs.find("\"calls\":") == std::string::npos) {
        std::fprintf(stderr, "ours:   %.400s\nsqlite: %.400s\n", ours.c_str(), theirs.c_str());
        state.SkipWithError("SQLite does not compute the same statistics");
    }
    state.counters["records"] = double(records / days);
}
BENCHMARK(acd_stat_sqlite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_PAIR("ACD statistics of one day among 200,000 records vs SQLite", "acd_stat_rest", "acd_stat_sqlite");
