// A typical log line through format, beside snprintf into a std::string.
#include "core/format.h"
#include "core/str.h"
#include "core/ip_address.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

void bm_format_log_line(benchmark::State& state)
{
    str call_id("a84b4c76e66710@pc33.example.com");
    ip_address peer(parse_ip("192.0.2.17"), 5060);
    int code = 200;
    for (auto _ : state) {
        str line = format("SIP: Received %d response for call %s from %s (%d bytes, cseq %d)",
                          format_arg_int(code), format_arg_str(call_id), format_arg_ip(peer),
                          format_arg_int(1432), format_arg_int(102));
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(bm_format_log_line);

void bm_format_scalars(benchmark::State& state)
{
    str call_id("a84b4c76e66710@pc33.example.com");
    int code = 200;
    for (auto _ : state) {
        str line = format("SIP: Received %d response for call %s from %s:%d (%d bytes, cseq %d)",
                          format_arg_int(code), format_arg_str(call_id), format_arg_cstr("192.0.2.17"),
                          format_arg_int(5060), format_arg_int(1432), format_arg_int(102));
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(bm_format_scalars);

void bm_snprintf_log_line(benchmark::State& state)
{
    std::string call_id("a84b4c76e66710@pc33.example.com");
    int code = 200;
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof buf,
                              "SIP: Received %d response for call %s from %s:%d (%d bytes, cseq %d)",
                              code, call_id.c_str(), "192.0.2.17", 5060, 1432, 102);
        std::string line(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(bm_snprintf_log_line);

void bm_format_json(benchmark::State& state)
{
    str name("Anna M\xc3\xbcller \"Reception\"");
    for (auto _ : state) {
        str body = format("{\"name\":%j,\"ext\":%j,\"active\":%j}", format_arg_str(name),
                          format_arg_str("41"), format_arg_bool(true));
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(bm_format_json);

} // namespace
