// Rate lookup in a bill plan of 10,000 destination prefixes: the longest
// prefix of a global number, one index probe per digit. Each lookup also
// reads the domain's plan number from the tables, as a call does.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/billing/amounts.h"
#include "pbx/billing/rates.h"
#include "scratch_tables.h"
#include "system/threads.h"

namespace {

// Rows far above those of the account benchmarks, so both can share the
// tables of one process.
constexpr int bench_domain = 900001;
constexpr int bench_plan = 900001;

std::vector<str> prepare(int prefixes)
{
    std::mt19937 generator(42);
    std::uniform_int_distribution<int> digit(0, 9), length(2, 7);
    std::set<std::string> chosen;
    while (int(chosen.size()) < prefixes) {
        std::string p = "+";
        const int n = length(generator);
        for (int i = 0; i < n; i++)
            p += char('0' + digit(generator));
        chosen.insert(p);
    }
    str text("name,destination,price,interval,connect,type\n");
    int i = 0;
    for (const std::string& p : chosen)
        text += str("rate") + str(i++, 0) + str(",") + str(p.c_str()) + str(",0.05,60,0.10,\n");
    text += str("world,*,0.50,60,,\n");

    tbl_domains.set_persistent(false);
    tbl_billcfg.set_persistent(false);
    tbl_billcfg.set(bench_plan, col::billcfg::rates, text, save::later);
    tbl_domains.set(bench_domain, col::domains::bill_plan, str(bench_plan, 0), save::later);
    tbl_domains.set_persistent(true);
    tbl_billcfg.set_persistent(true);
    load_rates(bench_plan, text);

    std::vector<str> numbers;
    for (int k = 0; k < 1024; k++) {
        std::string number = "+";
        for (int d = 0; d < 11; d++)
            number += char('0' + digit(generator));
        numbers.push_back(str(number.c_str()));
    }
    return numbers;
}

void bm_find_rate(benchmark::State& state)
{
    enter_scratch_folder();
    ctrl_run_mutex.lock("rates_bench", 1);
    const std::vector<str> numbers = prepare(int(state.range(0)));
    amount connect, price;
    int interval = 0;
    str name;
    size_t k = 0;
    for (auto _ : state) {
        const bool found = find_rate(bench_domain, true, numbers[k++ & 1023], connect, interval, price, name);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
    remove_rates(bench_plan);
    ctrl_run_mutex.unlock("rates_bench", 2);
}
BENCHMARK(bm_find_rate)->Arg(10000);

}  // namespace
