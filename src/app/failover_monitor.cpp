#include "app/failover_monitor.h"

#include <map>

#include "app/database_load.h"
#include "app/startup.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/http_client.h"
#include "server/srv_trunks.h"
#include "pbx/outside/action_urls.h"
#include "system/resource_usage.h"
#include "system/threads.h"

namespace {

never_destroyed<timeout> poll_timer_storage;
timeout& poll_timer = poll_timer_storage.value;

const char* const phase_names[] = {"starting", "waiting", "verifying", "failover"};

str settings_path()
{
    str path = server_dir;
    path.append(str("meltrix-failover.xml"));
    return path;
}

void on_check_answer(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    on_failover_check(status);
}

void take_over()
{
    load_database();
    for (int row = tbl_trunks.first(); row != 0; row = tbl_trunks.next(row))
        reregister_trunk(str(row, 0));
    send_action_url(0, failover_state.action_url, action_url_variables());
}

}  // namespace

void set_failover_timer()
{
    if (failover_state.interval > 0) {
        PBX_LOG(fac_general, 5, "Check failover every %ds", format_arg_int(failover_state.interval));
        poll_timer.callback(job_queue, seconds_to_ns(failover_state.interval), callback_argument(poll_failover));
    } else {
        PBX_LOG(fac_general, 5, "Clear failover checking");
        poll_timer.clear();
    }
}

void load_failover_settings()
{
    failover_state.phase = failover_starting;
    forget_noted_standby_writes();
    const str text = read_file(settings_path(), true);
    if (text.is_empty())
        return;
    const xml_element root(text, true);
    str interval, failures;
    xml_for_each_child(root.text, [&](const xml_element& child) {
        if (child.name == "Interval")
            interval = child.get_value();
        else if (child.name == "Failures")
            failures = child.get_value();
        else if (child.name == "Primary")
            failover_state.primary = child.get_value();
        else if (child.name == "Validate")
            failover_state.validate = child.get_value();
        else if (child.name == "ActionUrl")
            failover_state.action_url = child.get_value();
    });
    failover_state.interval = interval.to_int();
    failover_state.failures = failures.to_int();
    set_failover_timer();
}

void save_failover_settings()
{
    write_file(format("<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>%d</Interval>\n  <Failures>%d</Failures>\n"
                      "  <Primary>%m</Primary>\n  <Validate>%m</Validate>\n  <ActionUrl>%m</ActionUrl>\n</Failover>\n",
                      format_arg_int(failover_state.interval), format_arg_int(failover_state.failures),
                      format_arg_str(failover_state.primary), format_arg_str(failover_state.validate),
                      format_arg_str(failover_state.action_url)),
               settings_path());
    set_failover_timer();
}

str get_failover_settings_json()
{
    const int phase = failover_state.phase >= 0 && failover_state.phase <= failover_active ? failover_state.phase : 0;
    return format("{\"interval\":%j,\"failures\":%j,\"primary\":%j,\"validate\":%j,\"actionurl\":%s,\"state\":%j}",
                  format_arg_int(failover_state.interval), format_arg_int(failover_state.failures),
                  format_arg_str(failover_state.primary), format_arg_str(failover_state.validate),
                  format_arg_str(failover_state.action_url), format_arg_str(str(phase_names[phase])));
}

void set_failover_settings(const str& request)
{
    const json_value body(request);
    if (json_has_string(body, str("interval")))
        failover_state.interval = json_get_string(body, str("interval")).to_int();
    if (json_has_string(body, str("failures")))
        failover_state.failures = json_get_string(body, str("failures")).to_int();
    if (json_has_string(body, str("primary")))
        failover_state.primary = json_get_string(body, str("primary"));
    if (json_has_string(body, str("validate")))
        failover_state.validate = json_get_string(body, str("validate"));
    if (json_has_object(body, str("actionurl"))) {
        // Members come sorted by name from the parsed object.
        str text("{");
        bool first = true;
        for (const auto& [name, value] : json_get_object(body, str("actionurl")).object()) {
            if (!first)
                text.append_char(',');
            first = false;
            text.append(format("%j:%j", format_arg_str(name),
                               format_arg_str(value.kind == json_string ? value.text : str())));
        }
        text.append_char('}');
        failover_state.action_url = text;
    }
    save_failover_settings();
}

void poll_failover()
{
    ctrl_run_mutex.must_own("poll_failover", 1);
    resource_usage_scope scope("Poll failover");
    PBX_LOG(fac_general, 9, "Check failover");
    if (failover_state.phase == failover_starting || failover_state.phase == failover_waiting)
        http_get_url(0, str(), failover_state.primary, on_check_answer);
    else if (failover_state.phase == failover_verifying)
        http_get_url(0, str(), failover_state.validate, on_check_answer);
    if (failover_state.interval > 0)
        poll_timer.callback(job_queue, seconds_to_ns(failover_state.interval), callback_argument(poll_failover));
}

void on_failover_check(int status)
{
    const bool failed = status == 408 || status == 500;
    if (failed) {
        if (failover_state.phase == failover_verifying) {
            PBX_LOG(fac_general, 1, "Reference host check failed, no failover action triggered");
            failover_state.phase = failover_waiting;
            failover_state.failure_count = 0;
            return;
        }
        failover_state.failure_count++;
        if (failover_state.failure_count < failover_state.failures) {
            PBX_LOG(fac_general, 1, "Primary host check failed %d/%d", format_arg_int(failover_state.failure_count),
                    format_arg_int(failover_state.failures));
        } else {
            PBX_LOG(fac_general, 1, "Primary host check failed, starting to verify with reference server");
            failover_state.phase = failover_verifying;
        }
        return;
    }
    switch (failover_state.phase) {
    case failover_verifying:
        PBX_LOG(fac_general, 1, "Reference host check succeeded, starting failover");
        failover_state.phase = failover_active;
        forget_noted_standby_writes();
        take_over();
        break;
    case failover_starting:
        failover_state.failure_count = 0;
        PBX_LOG(fac_general, 3, "Primary server is available, starting to monitor");
        failover_state.phase = failover_waiting;
        break;
    default:
        failover_state.failure_count = 0;
        break;
    }
}
