// Registration metrics of a trunk: the per-registration and the interval
// report, and what a response without a timed request does.
#include <gtest/gtest.h>

#include <string>

#include "sip/reg_metrics.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }
time_ns at_ms(int64_t ms) { return time_ns(1000000000 + ms * 1000000); }

// One request sent at start_ms and answered at end_ms.
std::string exchange(reg_metrics& m, int64_t start_ms, int64_t end_ms, int status, int interval)
{
    m.request_sent_at("sip.carrier.example", at_ms(start_ms));
    return s(m.response_received_at(status, interval, at_ms(end_ms)));
}

TEST(reg_metrics, a_long_registration_reports_with_every_answer)
{
    reg_metrics m;
    EXPECT_EQ(exchange(m, 0, 85, 200, 3600),
              "x-RegData: RPN=sip.carrier.example\r\nx-RegMetrics: RRD=85 RRS=200\r\n");
    EXPECT_EQ(m.success_count, 0);  // reset by the report
    // A second final answer to the same request is not counted.
    EXPECT_EQ(s(m.response_received_at(200, 3600, at_ms(90))), "");
    EXPECT_EQ(m.response_delay_ms, 85);
}

TEST(reg_metrics, short_intervals_report_once_per_period)
{
    reg_metrics m;
    EXPECT_EQ(exchange(m, 0, 10, 200, 60), "");  // starts the period
    EXPECT_EQ(exchange(m, 60000, 60020, 200, 60), "");
    EXPECT_EQ(exchange(m, 120000, 120031, 407, 60), "");
    EXPECT_EQ(exchange(m, 180000, 212000, 408, 60), "");  // the local 408 of a time-out
    EXPECT_EQ(exchange(m, 299000, 299009, 200, 60), "");  // 299 s: not yet
    EXPECT_EQ(exchange(m, 300000, 300011, 200, 60),
              "x-RegData: RPN=sip.carrier.example\r\n"
              "x-RegIntMetrics: RMD=13 RSC=4 RFC=2 RFT=1 RFU=1 RDU=0\r\n");  // (10 + 20 + 9 + 11) / 4 rounded
    EXPECT_EQ(m.failure_count, 0);
    EXPECT_EQ(m.delay_samples, 0);
    // With only successes the optional counts stay out.
    EXPECT_EQ(exchange(m, 600000, 600004, 200, 60),
              "x-RegData: RPN=sip.carrier.example\r\nx-RegIntMetrics: RMD=4 RSC=1 RDU=0\r\n");
}

TEST(reg_metrics, nothing_timed_or_provisional_changes_nothing)
{
    reg_metrics m;
    EXPECT_EQ(s(m.response_received_at(200, 3600, at_ms(5))), "");
    m.request_sent_at("r.example", at_ms(0));
    EXPECT_EQ(s(m.response_received_at(100, 3600, at_ms(5))), "");
    EXPECT_EQ(m.success_count + m.failure_count, 0);
    EXPECT_FALSE(m.sent_at.is_zero());  // still waiting for the final answer
    reg_metrics unnamed;
    EXPECT_EQ(s(unnamed.report(true)), "");  // no registrar, no text
}

}  // namespace
