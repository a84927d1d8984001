#include "app/performance_probe.h"

#include <cstring>

#include "app/maintenance.h"
#include "app/startup.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "net/syslog_client.h"
#include "core/timer.h"
#include "core/xml.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/interfaces.h"
#include "core/ip_address.h"
#include "pbx/call/call_finish.h"
#include "pbx/records/statistics.h"
#include "system/profiler.h"
#include "server/srv_threads.h"
#include "pbx/mail/mail_queue.h"
#include "sip/sip_entry.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"

const char* const metrics_host = "platform-api.monitoring.example.net";

namespace {

constexpr int samples_per_period = 120;
constexpr int probe_seconds = 3;

struct probe_state {
    int32_t samples[samples_per_period] = {};
    int next = 0;
    time_ns next_due;
    int32_t public_ip_countdown = 0;
    bool first_fetch = true;
};
probe_state probe;
never_destroyed<timeout> probe_timer;

// The counts the traffic figures start from; nothing moves them, so the
// figures grow with the uptime.
const int64_t sip_reference = 0;
const int64_t http_reference = 0;

void ignore_http_answer(const str&, const str&, const str&, int, const str&, const http_headers&) {}

// The system's name for the monitoring platform: the "Name" of
// "reporting.xml", else "sys_name", else "System Name".
str reporting_name()
{
    const str text = read_file(str("reporting.xml"), true);
    str name;
    if (!text.is_empty()) {
        const xml_element root(text, true);
        xml_child_values(root, str("Name"), name);
    }
    if (name.is_empty())
        name = ctrl_read_registry(setting::sys_name);
    if (name.is_empty())
        name = str("System Name");
    return name;
}

void close_period()
{
    const load_period load = summarize_load(probe.samples, samples_per_period);
    find_stats_counter(str("cpu_max")).add(load.maximum);
    find_stats_counter(str("cpu_avg")).add(load.mean);
    const int64_t sip_count = int64_t(sip_received_count.load()) - sip_reference;
    post_agent_metrics(samples_per_period * probe_seconds, load, samples_per_period, sip_count,
                       http_request_total - http_reference);
    write_stats_file();
}

void ask_public_address()
{
    const int interval = ctrl_read_registry(setting::ip_public_ip_interval).to_int();
    const str url = ctrl_read_registry(setting::ip_public_ip_service_url);
    if (interval <= 5 || url.is_empty())
        return;
    probe.public_ip_countdown += probe_seconds;
    if (probe.first_fetch) {
        probe.first_fetch = false;
    } else if (probe.public_ip_countdown >= interval) {
        probe.public_ip_countdown -= interval;
    } else {
        return;
    }
    http_get_url(0, str("public-ip"), url, public_ip_answer);
}

}  // namespace

void start_performance_probe()
{
    probe.next = 0;
    for (int32_t& s : probe.samples)
        s = 0;
    probe_timer.value.callback(job_queue, seconds_to_ns(probe_seconds), callback_argument(performance_probe));
}

void performance_probe()
{
    ctrl_run_mutex.must_own("performance_probe", 1);
    resource_usage_scope scope("Performance probe");
    const int load = rtp_thread_load();
    if (load > 0 && load <= 100 && load > profiling_threshold)
        start_profiling();
    else
        profiling_stats();
    probe.samples[probe.next++] = load;
    if (probe.next == samples_per_period) {
        probe.next = 0;
        close_period();
    }
    ask_public_address();
    if (probe.next_due.is_zero())
        probe.next_due = monotonic_now();
    probe.next_due += seconds_to_ns(probe_seconds);
    probe_timer.value.callback_at(job_queue, probe.next_due, callback_argument(performance_probe));
}

int32_t newest_load_sample()
{
    return probe.samples[(probe.next + samples_per_period - 1) % samples_per_period];
}

load_period summarize_load(const int32_t* samples, int count)
{
    load_period p;
    if (count <= 0)
        return p;
    uint32_t total = 0, squares = 0;
    p.maximum = p.minimum = samples[0];
    for (int i = 0; i < count; i++) {
        const int32_t s = samples[i];
        total += uint32_t(s);
        squares += uint32_t(s) * uint32_t(s);
        if (s > p.maximum)
            p.maximum = s;
        if (s < p.minimum)
            p.minimum = s;
    }
    p.total = int32_t(total);
    p.sum_of_squares = int32_t(squares);
    p.mean = int32_t(uint32_t(p.total) + uint32_t(count / 2)) / count;
    return p;
}

str agent_metrics_json(int duration, const load_period& load, int count, int64_t sip_count, int64_t http_count)
{
    const int32_t sip = duration > 0 ? int32_t(uint32_t(uint64_t(sip_count) * 60u)) / duration : 0;
    const int32_t http = duration > 0 ? int32_t(uint32_t(uint64_t(http_count) * 60u)) / duration : 0;
    int registrations = 0;
    for (int row = tbl_registrations.first(); row > 0; row = tbl_registrations.next(row))
        if (tbl_registrations.get(row, col::registrations::event).is_empty())
            registrations++;
    const int64_t uptime = ns_to_seconds_rounded(ns_diff(monotonic_now(), process_start_time));
    const str metrics = format(
        "\"Component/Traffic/SIP[packets/sec]\":%d,\"Component/Traffic/HTTP[packets/sec]\":%d,"
        "\"Component/Load/Media[usage]\":[%d,%d,%d,%d,%d],\"Component/PBX/CDR[units]\":%d,"
        "\"Component/PBX/Emails[units]\":%d,\"Component/PBX/Uptime[sec]\":%d,\"Component/PBX/Minutes[units]\":%d,"
        "\"Component/PBX/Registrations[units]\":%d,\"Component/PBX/Subscriptions[units]\":%d,"
        "\"Component/PBX/Calls[units]\":%d",
        format_arg_int(sip), format_arg_int(http), format_arg_int(load.total), format_arg_int(count),
        format_arg_int(load.minimum), format_arg_int(load.maximum), format_arg_int(load.sum_of_squares),
        format_arg_int(tbl_cdr.size()), format_arg_int64(emails_sent), format_arg_int64(uptime),
        format_arg_int64(call_counts.talk_seconds / 60), format_arg_int(registrations),
        format_arg_int(tbl_registrations.size() - registrations), format_arg_int(tbl_cobjs.size()));
    const str component = format("{\"name\":%j,\"guid\":\"net.example.monitoring.pbx\",\"duration\":%d,\"metrics\":{%s}}",
                                 format_arg_str(reporting_name()), format_arg_int(duration), format_arg_str(metrics));
    return format("{\"agent\":{\"host\":%j,\"pid\":%j,\"version\":\"68.0.12\"},\"components\":[%s]}",
                  format_arg_str(read_host_name()), format_arg_str(str("meltrix")), format_arg_str(component));
}

void post_agent_metrics(int duration, const load_period& load, int count, int64_t sip_count, int64_t http_count)
{
    const str key = ctrl_read_registry(setting::relic_license_key);
    if (key.is_empty() || duration == 0)
        return;
    http_headers headers;
    headers.add(str("X-License-Key"), key, 1);
    headers.add(str("Content-Type"), str("application/json"));
    headers.add(str("Accept"), str("application/json"));
    http_client_request(0, str("metrics"), str("https"), str(metrics_host), str("/platform/v1/metrics"), str("POST"),
                        agent_metrics_json(duration, load, count, sip_count, http_count), headers,
                        ignore_http_answer, 1);
}

void public_ip_answer(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    if (status < 200 || status > 299)
        return;
    str text = body;
    if (!body.is_empty() && body.data()[0] == '{')
        text = json_get_string(json_value(body), str("ip"));
    text = text.trim(str(" \t\r\n"));
    if (text.is_empty() || !is_address_literal(text))
        return;
    const str address = parse_ip(text);
    static const char zeros[16] = {};
    if (address.is_empty() || ((address.length() == 4 || address.length() == 16) &&
                               memcmp(address.data(), zeros, size_t(address.length())) == 0))
        return;
    if (set_public_ip(address) && is_log_enabled(fac_general, 3))
        log_add_message_global(fac_general, 3, 0,
                               format("Use public IP %s", format_arg_str(ip_to_string(address, true))), body);
}

void reset_performance_probe()
{
    probe_timer.value.clear();
    probe = probe_state();
}
