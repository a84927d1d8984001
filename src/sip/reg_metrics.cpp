#include "sip/reg_metrics.h"

#include <cstdio>

void reg_metrics::request_sent_at(const str& host, time_ns now)
{
    sent_at = now;
    registrar = host;
}

str reg_metrics::response_received_at(int status, int interval, time_ns now)
{
    // A second final answer to one request finds no request timed.
    if (sent_at.is_zero() || status < 200)
        return str();
    response_delay_ms = int32_t(ns_diff_ms(now, sent_at));
    sent_at = time_ns();
    response_status = status;
    if (status >= 300) {
        failure_count++;
        if (status == 408)
            timeout_count++;
        if (status == 401 || status == 407)
            unauthorized_count++;
    } else {
        delay_sum_ms += response_delay_ms;
        delay_samples++;
        success_count++;
    }

    str text;
    if (interval >= report_period) {
        text = report(true);
    } else if (last_report_at.is_zero()) {
        last_report_at = now;
    } else if (ns_diff_seconds(now, last_report_at) >= report_period) {
        text = report(false);
    }
    if (!text.is_empty()) {
        last_report_at = now;
        delay_sum_ms = delay_samples = success_count = failure_count = timeout_count = unauthorized_count = 0;
    }
    return text;
}

str reg_metrics::report(bool per_registration) const
{
    if (registrar.is_empty())
        return str();
    str text("x-RegData: RPN=");
    text += registrar;
    text += str("\r\n");
    char line[160];
    if (per_registration) {
        snprintf(line, sizeof line, "x-RegMetrics: RRD=%d RRS=%d\r\n", response_delay_ms, response_status);
        text.append_cstr(line);
        return text;
    }
    int mean = delay_samples ? (delay_sum_ms + delay_samples / 2) / delay_samples : 0;
    snprintf(line, sizeof line, "x-RegIntMetrics: RMD=%d RSC=%d", mean, success_count);
    text.append_cstr(line);
    const struct {
        const char* format;
        int32_t value;
    } optional[] = {{" RFC=%d", failure_count}, {" RFT=%d", timeout_count}, {" RFU=%d", unauthorized_count}};
    for (const auto& o : optional)
        if (o.value > 0) {
            snprintf(line, sizeof line, o.format, o.value);
            text.append_cstr(line);
        }
    snprintf(line, sizeof line, " RDU=%d\r\n", duration_count);
    text.append_cstr(line);
    return text;
}
