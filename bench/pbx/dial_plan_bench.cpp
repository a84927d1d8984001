// Dial-plan evaluation of one number against a plan of 100 entries, half
// simple patterns and half regular expressions, where only the last entry
// matches: the whole plan is walked for every call placed.
#include <benchmark/benchmark.h>

#include <climits>

#include "core/format.h"
#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/extcall/dial_plan_eval.h"
#include "scratch_tables.h"
#include "system/threads.h"

namespace {

constexpr int plan = 1;
constexpr int domain = 1;
constexpr int trunk = 1;
constexpr int entries = 100;

// No pattern but the last one fits this number, whether a simple pattern is
// read as such or as a regular expression.
const char* const number = "0049301234567";

void populate()
{
    static bool done = false;
    if (done)
        return;
    table* tables[] = {&tbl_domains, &tbl_trunks, &tbl_dial_plan, &tbl_dial_plan_entry};
    for (table* t : tables)
        t->set_persistent(false);
    tbl_domains.set(domain, col::domains::name, str("bench.example.com"), save::later);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    tbl_trunks.set(trunk, col::trunks::reg_registrar, str("sip.carrier.example"), save::later);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("Outbound"), save::later);
    for (int i = 1; i <= entries; i++) {
        str pattern;
        str replacement;
        if (i == entries) {
            pattern = str("^0049([^@]*)@");
            replacement = str("sip:+49\\1@\\r;user=phone");
        } else if (i % 2 == 1) {
            // "801x*", "[8-9]03xx|704x", ...
            pattern = i % 4 == 1 ? format("8%02dx*", format_arg_int(i))
                                 : format("[8-9]%02dxx|7%02dx", format_arg_int(i), format_arg_int(i));
            replacement = str("*");
        } else {
            pattern = format("^7%02d([0-9]*)@", format_arg_int(i));
            replacement = str("sip:\\1@\\r;user=phone");
        }
        tbl_dial_plan_entry.set(i, col::dial_plan_entry::id, str(plan, 0), save::later);
        tbl_dial_plan_entry.set(i, col::dial_plan_entry::preference, str(i * 10, 0), save::later);
        tbl_dial_plan_entry.set(i, col::dial_plan_entry::trunk, str(trunk, 0), save::later);
        tbl_dial_plan_entry.set(i, col::dial_plan_entry::pattern, pattern, save::later);
        tbl_dial_plan_entry.set(i, col::dial_plan_entry::replacement, replacement, save::later);
    }
    for (table* t : tables)
        t->set_persistent(true);
    done = true;
}

void bm_dial_plan_evaluate(benchmark::State& state)
{
    enter_scratch_folder();
    ctrl_run_mutex.lock("dial_plan_bench", 1);
    populate();
    const str dialled(number);
    for (auto _ : state) {
        int out_trunk = 0;
        int preference = 0;
        bool loopback = false;
        str uri;
        str line_name;
        const dial_plan_result r = dial_plan_evaluate(plan, domain, 0, dialled, 0, out_trunk, uri, preference,
                                                      INT_MIN, loopback, line_name);
        if (r.code != 0 || preference != entries * 10) {
            state.SkipWithError("the last entry did not match");
            break;
        }
        benchmark::DoNotOptimize(uri);
    }
    ctrl_run_mutex.unlock("dial_plan_bench", 2);
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = entries;
}
BENCHMARK(bm_dial_plan_evaluate);

}  // namespace
