// The performance probe's period of 120 samples and its use of the
// public-address service's answers.
#include <string>

#include "app/maintenance.h"
#include "app/performance_probe.h"
#include "net/http_headers.h"
#include "net/interfaces.h"
#include "app/maintenance.h"
#include "app/performance_probe.h"
#include "core/ip_address.h"
#include "system/statistics_series.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class performance_probe_run : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables();
        ctrl_run_mutex.lock("performance_probe_test", 1);
        reset_statistics_series();
        start_performance_probe();
    }
    void TearDown() override
    {
        reset_performance_probe();
        reset_statistics_series();
        ctrl_run_mutex.unlock("performance_probe_test", 2);
        system_test::TearDown();
    }
};

TEST_F(performance_probe_run, the_hundred_and_twentieth_sample_closes_the_period)
{
    for (int i = 0; i < 119; i++)
        performance_probe();
    EXPECT_FALSE(path_exists("stats.json"));
    performance_probe();
    ASSERT_TRUE(path_exists("stats.json"));
    const std::string text = read_whole("stats.json");
    EXPECT_NE(text.find("\"cmax\":["), std::string::npos) << text;
    EXPECT_EQ(newest_load_sample(), 0);   // no RTP thread runs here
}

TEST_F(performance_probe_run, a_public_address_is_taken_from_json_or_plain_text)
{
    const http_headers none;
    struct answer_case {
        int status;
        const char* body;
        bool used;   // logged as a new public address
    } const cases[] = {
        {500, "203.0.113.9", false},
        {200, "0.0.0.0", false},
        {200, "{\"ip\":\"::\"}", false},
        {200, "no address", false},
        {200, "{\"ip\":\"203.0.113.9\"}", true},
        {200, "203.0.113.9\n", false},   // the same address again
        {204, "[2001:db8::9]", true},
    };
    auto told = [] {
        int n = 0;
        for (const std::string& line : log_texts())
            n += line.find("Use public IP") != std::string::npos;
        return n;
    };
    for (const answer_case& c : cases) {
        const int before = told();
        public_ip_answer(str("public-ip"), str("service"), str("/"), c.status, str(c.body), none);
        EXPECT_EQ(told() - before, c.used ? 1 : 0) << c.body;
    }
    EXPECT_TRUE(log_contains("Use public IP [2001:db8::9]"));
    set_public_ip(str());
}

}  // namespace
