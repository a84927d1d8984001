// JSON reading and writing throughput, beside a standard library
// (nlohmann::json) on the same document in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "core/str.h"

namespace {

// About 1 MB of typical REST answers: an array of objects with texts,
// numbers, booleans and a nested list.
const std::string& document()
{
    static const std::string doc = [] {
        std::string d = "[";
        for (int i = 0; i < 4000; i++) {
            if (i)
                d += ",";
            d += "{\"id\":" + std::to_string(i) + ",\"name\":\"Extension " + std::to_string(1000 + i) +
                 "\",\"email\":\"user" + std::to_string(i) + "@example.com\",\"enabled\":" +
                 (i % 3 ? "true" : "false") + ",\"balance\":" + std::to_string(i * 1.25) +
                 ",\"tags\":[\"sales\",\"support\",\"caf\\u00e9\"],\"note\":\"line one\\nline \\\"two\\\"\"}";
        }
        return d + "]";
    }();
    return doc;
}

void BM_json_parse(benchmark::State& state)
{
    const std::string& doc = document();
    str text(doc.c_str());
    for (auto _ : state) {
        json_value v(text);
        benchmark::DoNotOptimize(v.items.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_json_write(benchmark::State& state)
{
    json_value v(str(document().c_str()));
    int64_t bytes = 0;
    for (auto _ : state) {
        str out = json_value_to_string(v);
        bytes += out.length();
        benchmark::DoNotOptimize(out.length());
    }
    state.SetBytesProcessed(bytes);
}

void BM_nlohmann_parse(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_nlohmann_write(benchmark::State& state)
{
    nlohmann::json v = nlohmann::json::parse(document());
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.dump();
        bytes += int64_t(out.size());
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_json_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_json_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_write)->Unit(benchmark::kMillisecond);
