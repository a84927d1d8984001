// Log calls per second: with the facility off (the check alone), and on
// (formatting, folding state, the in-memory records; no file, no syslog, no
// console).
#include <benchmark/benchmark.h>

#include "core/log.h"

namespace {

void prepare(int sip_level)
{
    logging_active = true;
    set_log_console(false);
    set_log_file(str());
    set_log_length(100);
    set_log_duration(str());
    set_log_level(fac_sip, str(sip_level, 0));
}

void log_call_facility_off(benchmark::State& state)
{
    prepare(0);
    int call = 0;
    for (auto _ : state) {
        PBX_LOG(fac_sip, 5, "Call %d: [ACD %s] offered to %s", format_arg_int(call), format_arg_cstr("sales"),
                format_arg_cstr("agent"));
        call++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_call_facility_off);

void log_call_facility_on(benchmark::State& state)
{
    prepare(9);
    int call = 0;
    for (auto _ : state) {
        PBX_LOG(fac_sip, 5, "Call %d: [ACD %s] offered to %s", format_arg_int(call), format_arg_cstr("sales"),
                format_arg_cstr("agent"));
        call++;
    }
    state.SetItemsProcessed(state.iterations());
    clear_log();
}
BENCHMARK(log_call_facility_on);

// The same text again and again: each call only counts a repeat.
void log_call_folded(benchmark::State& state)
{
    prepare(9);
    for (auto _ : state)
        PBX_LOG(fac_sip, 5, "Registration refreshed for %s", format_arg_cstr("1001@example.com"));
    state.SetItemsProcessed(state.iterations());
    clear_log();
}
BENCHMARK(log_call_folded);

void domain_check_without_domain_logs(benchmark::State& state)
{
    prepare(9);
    int domain = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(is_domain_log_enabled(fac_sip, 5, domain));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(domain_check_without_domain_logs);

}  // namespace
