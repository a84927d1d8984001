#pragma once
// The performance probe: every 3 seconds it samples the RTP thread's load
// (and profiles while it is above --profiling-threshold); every 120 samples
// (6 minutes) it appends the period's maximum and mean to "cpu_max" and
// "cpu_avg", posts the period's metrics to the monitoring platform (when
// "relic_license_key" is set) and writes "stats.json". It also asks the
// public-address service ("ip_public_ip_service_url") every
// "ip_public_ip_interval" seconds. Runs on the job queue under
// ctrl_run_mutex; start_performance_probe is declared in
// app/maintenance.h.
#include <cstdint>

#include "core/str.h"

class http_headers;

// One run of the probe; re-arms itself 3 seconds after the previous plan.
void performance_probe();
// The newest load sample in percent (the SNMP agent's load counter).
int32_t newest_load_sample();
// The figures of one period of samples.
struct load_period {
    int32_t total = 0, maximum = 0, minimum = 0, sum_of_squares = 0, mean = 0;
};
load_period summarize_load(const int32_t* samples, int count);
// The metrics message of a period, as posted.
str agent_metrics_json(int duration, const load_period& load, int count, int64_t sip_count, int64_t http_count);
// Posts the metrics of a period; nothing without a licence key or for a
// period of 0 seconds.
void post_agent_metrics(int duration, const load_period& load, int count, int64_t sip_count, int64_t http_count);
// The public-address service's answer: a JSON object with "ip" or the
// address as plain text.
void public_ip_answer(const str& context, const str& host, const str& resource, int status, const str& body,
                      const http_headers& headers);

// The host of the monitoring platform's metrics interface.
extern const char* const metrics_host;
// Back to the state at start (tests): samples 0, nothing planned.
void reset_performance_probe();
