// The main of every benchmark binary: runs the benchmarks with the console
// output, keeps each run's time and counters, then prints the declared pairs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "app/event_hooks.h"

namespace {

struct pair_entry {
    std::string label, ours, peer;
};

std::vector<pair_entry>& pairs()
{
    static std::vector<pair_entry> list;
    return list;
}

struct run_result {
    double real_time = 0;  // per iteration (wall or processor), in the run's time unit
    double unit_ns = 1;
    double bytes_out = -1;
};

class pair_reporter : public benchmark::ConsoleReporter {
public:
    explicit pair_reporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
                continue;
            }
            if (run.run_type != Run::RT_Iteration)
                continue;
            // A benchmark timed by the wall clock says so in its name; the
            // others are compared by processor time, which a loaded machine
            // disturbs less.
            run_result r;
            bool wall = run.benchmark_name().find("/real_time") != std::string::npos;
            r.real_time = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            r.unit_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto bytes = run.counters.find("bytes_out");
            if (bytes != run.counters.end())
                r.bytes_out = bytes->second.value;
            results[run.benchmark_name()] = r;
        }
    }
    std::map<std::string, run_result> results;
    bool failed = false;
};

std::string human(double ns)
{
    char text[32];
    if (ns >= 1e6)
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(text, sizeof text, "%.3f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
}

}  // namespace

bench_pair_registrar::bench_pair_registrar(const char* label, const char* ours, const char* peer)
{
    pairs().push_back({label, ours, peer});
}

int main(int argc, char** argv)
{
    install_event_hooks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    pair_reporter reporter(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool printed_head = false;
    for (const pair_entry& p : pairs()) {
        auto ours = reporter.results.find(p.ours);
        auto peer = reporter.results.find(p.peer);
        if (ours == reporter.results.end() || peer == reporter.results.end())
            continue;  // filtered out or failed
        if (!printed_head) {
            std::printf("\n%-44s %12s %12s %10s %10s\n", "pair (ours vs peer)", "ours", "peer", "speed o/p",
                        "size o/p");
            printed_head = true;
        }
        double our_ns = ours->second.real_time * ours->second.unit_ns;
        double peer_ns = peer->second.real_time * peer->second.unit_ns;
        char size_text[32] = "";
        if (ours->second.bytes_out > 0 && peer->second.bytes_out > 0)
            std::snprintf(size_text, sizeof size_text, "%.3f", ours->second.bytes_out / peer->second.bytes_out);
        std::printf("%-44s %12s %12s %10.2f %10s\n", p.label.c_str(), human(our_ns).c_str(), human(peer_ns).c_str(),
                    our_ns > 0 ? peer_ns / our_ns : 0.0, size_text);
    }
    if (reporter.failed) {
        std::fprintf(stderr, "a benchmark failed its result check\n");
        return 1;
    }
    return 0;
}
