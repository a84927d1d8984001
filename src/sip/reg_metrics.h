#pragma once
// Registration metrics of a trunk: how fast its registrar answers and how
// many registrations succeed, fail, time out or are refused, reported as
// header lines ("x-RegData", "x-RegMetrics", "x-RegIntMetrics") for the
// trunk-status event. SIP timer thread, srv_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

struct reg_metrics {
    int32_t report_period = 300;  // seconds
    time_ns sent_at;              // zero: no request outstanding
    time_ns last_report_at;
    str registrar;
    int32_t response_delay_ms = 0;
    int32_t response_status = 0;
    int32_t delay_sum_ms = 0;
    int32_t delay_samples = 0;
    int32_t success_count = 0;
    int32_t failure_count = 0;
    int32_t timeout_count = 0;
    int32_t unauthorized_count = 0;
    int32_t duration_count = 0;  // nothing measures it: RDU reads 0

    void request_sent(const str& host) { request_sent_at(host, monotonic_now()); }
    // The metrics text due with this final answer; "" when none is due.
    str response_received(int status, int interval) { return response_received_at(status, interval, monotonic_now()); }
    str report(bool per_registration) const;

    void request_sent_at(const str& host, time_ns now);
    str response_received_at(int status, int interval, time_ns now);
};
