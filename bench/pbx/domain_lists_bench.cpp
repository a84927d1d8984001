// The account list of a domain of 1,000 extensions as JSON, the text behind
// the administration page and the REST list: every extension reads its
// rows, counts its registrations and runs the password and PIN strength
// tests. The plain list (no filter) shows the share of the extension keys.
#include <benchmark/benchmark.h>

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/domain/domain_lists.h"
#include "scratch_tables.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

// Rows of their own, above those of the lookup benchmarks, so that both
// can share the process's tables.
constexpr int bench_domain = 20001;
constexpr int first_row = 300001;
constexpr int account_count = 1000;

void populate()
{
    if (tbl_users.count(col::users::domain, str(bench_domain, 0)) == account_count)
        return;
    table* tables[] = {&tbl_domains, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_registrations};
    for (table* t : tables)
        t->set_persistent(false);
    const str domain(bench_domain, 0);
    tbl_domains.set(bench_domain, col::domains::name, str("list.example.com"), save::later);
    for (int i = 0; i < account_count; i++) {
        const int row = first_row + i;
        const str account(row, 0);
        tbl_users.set(row, col::users::type, str("extensions"), save::later);
        tbl_users.set(row, col::users::id, account, save::later);
        tbl_users.set(row, col::users::domain, domain, save::later);
        tbl_users.set(row, col::users::alias, account, save::later);
        tbl_users.set(row, col::users::ani, str("+4930123") + str(i, 4), save::later);
        tbl_user_alias.set(row, col::user_alias::user, account, save::later);
        tbl_user_alias.set(row, col::user_alias::domain, domain, save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(1000 + i, 0), save::later);
        tbl_extensions.set(row, col::extensions::first_name, str("First"), save::later);
        tbl_extensions.set(row, col::extensions::display_name, str("Last ") + str(i, 0), save::later);
        tbl_extensions.set(row, col::extensions::password, i % 2 ? str("1234") : str("Xq7#Lm2!Rt9@Vb"), save::later);
        tbl_extensions.set(row, col::extensions::web_pass, str("Pz4$Kw8&Nd3*Hj"), save::later);
        tbl_extensions.set(row, col::extensions::mb_pin, str("2580"), save::later);
        tbl_extensions.set(row, col::extensions::email_address, str("user@list.example.com"), save::later);
        // Every other extension has a phone registered, plus a subscription.
        if (i % 2 == 0) {
            tbl_registrations.set(row, col::registrations::domain, domain, save::later);
            tbl_registrations.set(row, col::registrations::tuser, account, save::later);
            tbl_registrations.set(row + account_count, col::registrations::domain, domain, save::later);
            tbl_registrations.set(row + account_count, col::registrations::tuser, account, save::later);
            tbl_registrations.set(row + account_count, col::registrations::event, str("dialog"), save::later);
        }
    }
    for (table* t : tables)
        t->set_persistent(true);
}

struct locked {
    locked() { ctrl_run_mutex.lock("domain_lists_bench", 1); }
    ~locked() { ctrl_run_mutex.unlock("domain_lists_bench", 2); }
};

// One object per account: 999 separators.
bool has_every_account(const str& json)
{
    int separators = 0;
    for (int i = 0; i + 2 < json.length(); i++)
        if (json.at(i) == ',' && json.at(i + 1) == '\r' && json.at(i + 2) == '\n')
            separators++;
    return separators == account_count - 1;
}

void run_list(benchmark::State& state, const char* filter)
{
    enter_scratch_folder();
    locked hold;
    registry_store(setting::password_policy, str("medium"));
    populate();
    str json = write_domain_list_json(bench_domain, str(filter));
    if (!has_every_account(json))
        state.SkipWithError("accounts missing from the list");
    for (auto _ : state) {
        json = write_domain_list_json(bench_domain, str(filter));
        benchmark::DoNotOptimize(json.length());
    }
    state.SetItemsProcessed(state.iterations() * account_count);
    state.counters["bytes_out"] = json.length();
}

void bm_domain_list_json_extensions(benchmark::State& state)
{
    run_list(state, "extensions");
}
BENCHMARK(bm_domain_list_json_extensions)->Unit(benchmark::kMillisecond);

void bm_domain_list_json_all(benchmark::State& state)
{
    run_list(state, "");
}
BENCHMARK(bm_domain_list_json_all)->Unit(benchmark::kMillisecond);

}  // namespace
