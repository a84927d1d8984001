// Domain and account lookups among 1,000 domains and 100,000 accounts, and
// writing one account setting. Lookups go through the tables' value
// indexes; a scan would show as a rate that falls with the table size, so
// each lookup is also timed at a tenth of the size for comparison.
#include <benchmark/benchmark.h>

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "scratch_tables.h"
#include "system/threads.h"

namespace {

constexpr int accounts_per_domain = 100;

str domain_name(int d)
{
    return str("tenant") + str(d, 0) + str(".example.com");
}

str account_name(int a)
{
    return str("user") + str(a, 0);
}

// Fills the tables with the given number of domains, 100 extensions each,
// without writing row files.
void populate(int domains)
{
    static int populated = -1;
    if (populated == domains)
        return;
    // Creating rows would write each table's next row number to disk.
    table* tables[] = {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions};
    for (table* t : tables)
        t->set_persistent(false);
    tbl_domains.clear();
    tbl_domain_alias.clear();
    tbl_users.clear();
    tbl_user_alias.clear();
    tbl_extensions.clear();
    int account = 0;
    for (int d = 1; d <= domains; d++) {
        tbl_domains.set(d, col::domains::name, domain_name(d), save::later);
        tbl_domain_alias.set(d, col::domain_alias::domain, str(d, 0), save::later);
        tbl_domain_alias.set(d, col::domain_alias::name, domain_name(d), save::later);
        for (int i = 0; i < accounts_per_domain; i++) {
            account++;
            tbl_users.set(account, col::users::type, str("extensions"), save::later);
            tbl_users.set(account, col::users::id, str(account, 0), save::later);
            tbl_users.set(account, col::users::domain, str(d, 0), save::later);
            tbl_users.set(account, col::users::alias, str(account, 0), save::later);
            tbl_user_alias.set(account, col::user_alias::user, str(account, 0), save::later);
            tbl_user_alias.set(account, col::user_alias::domain, str(d, 0), save::later);
            tbl_user_alias.set(account, col::user_alias::name, account_name(account), save::later);
            tbl_extensions.set(account, col::extensions::first_name, str("First"), save::later);
        }
    }
    for (table* t : tables)
        t->set_persistent(true);
    populated = domains;
}

struct locked {
    locked() { ctrl_run_mutex.lock("accounts_bench", 1); }
    ~locked() { ctrl_run_mutex.unlock("accounts_bench", 2); }
};

void bm_find_domain(benchmark::State& state)
{
    enter_scratch_folder();
    locked hold;
    const int domains = int(state.range(0));
    populate(domains);
    int d = 0;
    for (auto _ : state) {
        d = d % domains + 1;
        benchmark::DoNotOptimize(find_domain(domain_name(d)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_find_domain)->Arg(100)->Arg(1000);

void bm_find_account(benchmark::State& state)
{
    enter_scratch_folder();
    locked hold;
    const int domains = int(state.range(0));
    populate(domains);
    const int accounts = domains * accounts_per_domain;
    int a = 0;
    for (auto _ : state) {
        a = a % accounts + 1;
        const int d = (a - 1) / accounts_per_domain + 1;
        if (find_account(d, account_name(a)) != a)
            state.SkipWithError("wrong account");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["accounts"] = accounts;
}
BENCHMARK(bm_find_account)->Arg(100)->Arg(1000);

// Each write changes the cell and saves the extension's row file.
void bm_set_account_setting(benchmark::State& state)
{
    enter_scratch_folder();
    locked hold;
    populate(1000);
    const str names[2] = {str("Alice"), str("Alicia")};
    int i = 0;
    for (auto _ : state) {
        i++;
        if (set_account_setting(1 + i % 1000, str("first_name"), names[(i / 1000) % 2]) == setting_write::not_written)
            state.SkipWithError("not written");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_set_account_setting)->UseRealTime();

}  // namespace
