// The statistics file "stats.json" (the global series and the call totals
// across a restart) and the performance probe's period figures.
#include <unistd.h>

#include <string>

#include "app/performance_probe.h"
#include "core/clock.h"
#include "core/json.h"
#include "pbx/call/call_finish.h"
#include "pbx/records/statistics.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/statistics_series.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class statistics_file : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables();
        ctrl_run_mutex.lock("statistics_file_test", 1);
        reset_statistics_series();
        saved_counts = call_counts;
        call_counts = call_counters();
    }
    void TearDown() override
    {
        call_counts = saved_counts;
        reset_statistics_series();
        ctrl_run_mutex.unlock("statistics_file_test", 2);
        system_test::TearDown();
    }
    call_counters saved_counts;
};

const char* const series_keys[] = {"cmax", "cavg", "mem", "mjs", "calls", "legs", "regs", "subs", "radd",
                                   "rsub", "sipall", "sipudp", "siptcp", "siptls", "httpall", "httptcp",
                                   "httptls", "tcpsyn", "tftp", "snmp", "ftp", "ntp", "csta", "ldap", "ldaps"};

TEST_F(statistics_file, written_series_come_back_after_a_restart)
{
    const time_ns now = monotonic_now();
    add_max_calls_global(now, 4, 9);
    find_stats_counter(str("reg_add_global")).add_max(3, now);
    call_counts.unanswered = 2;
    call_counts.answered = 5;
    call_counts.talk_seconds = 600;
    write_stats_file();

    const std::string text = read_whole("stats.json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(0, 9), "{\"time\":\"");
    const json_value file(str(text.c_str()));
    // Every series is written, in the order of the file, 240 values each.
    size_t last = 0;
    for (const char* key : series_keys) {
        const size_t at = text.find("\"" + std::string(key) + "\":[");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
        EXPECT_EQ(json_get_array(file, str(key)).array().size(), size_t(stats_buckets)) << key;
    }
    EXPECT_NE(text.find("\"catt\":2,\"ccom\":5,\"duration\":600,\"mos\":{"), std::string::npos) << text;

    // A restart: empty series and a new time base, then the file.
    reset_statistics_series();
    call_counts = call_counters();
    read_stats_json();
    EXPECT_EQ(call_counts.unanswered, 2);
    EXPECT_EQ(call_counts.answered, 5);
    EXPECT_EQ(call_counts.talk_seconds, 600);
    const time_ns later = monotonic_now();
    EXPECT_EQ(find_stats_counter(str("calls_global")).to_json(later).right(3), str(",4]"));
    EXPECT_EQ(find_stats_counter(str("legs_global")).to_json(later).right(3), str(",9]"));
    EXPECT_EQ(find_stats_counter(str("reg_add_global")).to_json(later).right(3), str(",3]"));
}

TEST_F(statistics_file, an_old_file_adds_its_totals_only_and_false_turns_the_file_off)
{
    std::string zeros = "[0";
    for (int i = 1; i < stats_buckets; i++)
        zeros += ",0";
    zeros += "]";
    std::string sevens = zeros;
    sevens.replace(sevens.size() - 2, 1, "7");
    const std::string old_time = std::to_string(time_ms::now().seconds() - 86401) + ".000";
    write_whole("stats.json", "{\"time\":\"" + old_time + "\",\"calls\":" + sevens +
                                  ",\"catt\":1,\"ccom\":2,\"duration\":30}");
    read_stats_json();
    EXPECT_EQ(call_counts.answered, 2);
    EXPECT_EQ(call_counts.talk_seconds, 30);
    EXPECT_EQ(to_std(find_stats_counter(str("calls_global")).to_json(monotonic_now())), zeros);

    // Broken or partial files restore what they hold and nothing more.
    for (const char* text : {"", "not json", "{\"time\":\"x\",\"ccom\":\"3\"}", "{\"calls\":[1,2]}"}) {
        write_whole("stats.json", text);
        read_stats_json();
        EXPECT_EQ(call_counts.answered, 2) << text;
    }

    ctrl_write_registry(setting::write_stats, str("false"), false);
    write_whole("stats.json", "{\"ccom\":40}");
    read_stats_json();
    EXPECT_EQ(call_counts.answered, 2);
    unlink("stats.json");
    write_stats_file();
    EXPECT_FALSE(path_exists("stats.json"));
}

TEST_F(statistics_file, a_period_of_load_samples_gives_its_figures)
{
    int32_t samples[120];
    samples[0] = 10;
    samples[1] = 20;
    for (int i = 2; i < 120; i++)
        samples[i] = 30;
    const load_period p = summarize_load(samples, 120);
    EXPECT_EQ(p.total, 3570);
    EXPECT_EQ(p.maximum, 30);
    EXPECT_EQ(p.minimum, 10);
    EXPECT_EQ(p.mean, 30);
    EXPECT_EQ(p.sum_of_squares, 100 + 400 + 118 * 900);

    ctrl_write_registry(setting::sys_name, str("Test \"PBX\""), false);
    const std::string json = to_std(agent_metrics_json(360, p, 120, 600, 36));
    const json_value message(str(json.c_str()));
    ASSERT_EQ(message.kind, json_object) << json;
    EXPECT_EQ(to_std(json_get_string(json_get_object(message, str("agent")), str("pid"))), "meltrix");
    const json_value& component = json_get_array(message, str("components")).array().at(0);
    EXPECT_EQ(to_std(json_get_string(component, str("name"))), "Test \"PBX\"");
    EXPECT_EQ(json_get_int(component, str("duration")), 360);
    const json_value& metrics = json_get_object(component, str("metrics"));
    EXPECT_EQ(json_get_int(metrics, str("Component/Traffic/SIP[packets/sec]")), 100);
    EXPECT_EQ(json_get_int(metrics, str("Component/Traffic/HTTP[packets/sec]")), 6);
    EXPECT_NE(json.find("\"Component/Load/Media[usage]\":[3570,120,10,30,"), std::string::npos) << json;
}

}  // namespace
