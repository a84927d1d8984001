#include "app/keep_alive.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/database_load.h"
#include "app/failover_monitor.h"
#include "app/migrations.h"
#include "app/recording_upgrade.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "core/callback.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/dictionary.h"
#include "net/listeners.h"
#include "pbx/acd/acd.h"
#include "pbx/billing/monthly_invoices.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/conference/conferences.h"
#include "pbx/mail/event_email.h"
#include "pbx/leg/expired_legs.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/records/statistics.h"
#include "pbx/caller/wakeup.h"
#include "server/srv_requests.h"
#include "services/outside/activesync.h"
#include "services/provisioning/description_files.h"
#include "services/software_update.h"
#include "system/platform.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "tls/certificates.h"

namespace {

never_destroyed<timeout> keep_alive_timer_storage;

int count_rows(table* rows, const str& domain)
{
    int n = 0;
    for (int row = rows->first(); row != 0; row = rows->next(row))
        if (rows->get(row, str("domain")) == domain)
            n++;
    return n;
}

int count_all(table* rows)
{
    int n = 0;
    for (int row = rows->first(); row != 0; row = rows->next(row))
        n++;
    return n;
}

void drop_call_state()
{
    table* legs = table_by_name(str("legs"));
    std::vector<int> leg_rows;
    for (int row = legs->first(); row != 0; row = legs->next(row))
        leg_rows.push_back(row);
    legs->clear();
    table_by_name(str("cobjs"))->clear();
    clear_call_callbacks();
    for (int row : leg_rows)
        release_co_line(row);
}

}  // namespace

timeout& keep_alive_timer = keep_alive_timer_storage.value;

void start_keep_alive(int delay_seconds)
{
    keep_alive_timer.callback(job_queue, seconds_to_ns(delay_seconds), callback_argument(keep_alive_job));
}

void keep_alive_job()
{
    ctrl_run_mutex.must_own("keep_alive_timer", 1);
    resource_usage_scope scope("Keep alive timer");
    check_reboot();
    int delay = service_flag_tick();
    process_wakeup_elements();
    acd_outbound_tick();
    remove_expired_legs();
    process_co_lines();
    refresh_trunk_registrations();
    update_conference_status();
    daily_usage_tick();
    activesync_timer_sync(delay);
    // Rows and settings a full disk refused reach it once it has room again.
    save_unsaved_rows_of_all_tables();
    registry_save_kept();
    time_ns now = time_ns::now();
    table* cobjs = table_by_name(str("cobjs"));
    table* legs = table_by_name(str("legs"));
    add_max_calls_global(now, count_all(cobjs), count_all(legs));
    table* domains = table_by_name(str("domains"));
    for (int row = domains->first(); row != 0; row = domains->next(row)) {
        str id = format("%d", format_arg_int(row));
        add_max_calls_domain(now, row, count_rows(cobjs, id), count_rows(legs, id));
    }
    start_keep_alive(delay);
}

void check_reboot()
{
    ctrl_run_mutex.must_own("check_reboot", 1);
    resource_usage_scope scope("Check reboot");
    if (table_by_name(str("legs"))->first() != 0)
        return;
    str event = ctrl_read_registry(setting::reboot_event);
    if (event.equals("update")) {
        if (!software_update_succeeded())
            return;
        PBX_LOG(fac_general, 0, "Reboot after software update");
        write_reboot_file("update");
        write_held_back_changes();
        std::exit(0);
    }
    if (!event.equals("next"))
        return;
    ctrl_write_registry(setting::reboot_event, str(), true);
    run_reboot_sleep(10);
    if (ctrl_read_registry(setting::reboot_action).equals("exit")) {
        PBX_LOG(fac_general, 0, "Automatic shutdown");
        write_reboot_file("exit");
        run_reboot_sleep(1);
        write_held_back_changes();
        std::exit(0);
    }
    PBX_LOG(fac_general, 0, "Automatic reboot");
    write_reboot_file("reboot");
    PBX_LOG(fac_general, 1, "The PBX will be rebooted in 10 seconds...");
    PBX_LOG(fac_general, 1, "Writing all the unsaved data to the disk....");
    run_reboot_sleep(10);
    // Returns only when the restart is refused (a foreground or test run)
    // or fails; both are logged there. The request is used up, so the
    // process goes on after a pause instead of trying again.
    platform_restart_machine();
    run_reboot_sleep(60);
}

void send_start_report(const str& addresses)
{
    str reason, location;
    read_reboot_file(reason, location);
    str report = format("PBX system has been started with version %s built on %s at %s on %s and reason %s.", format_arg_cstr(pbx_version),
                        format_arg_cstr(pbx_build_date), format_arg_cstr(pbx_build_time), format_arg_str(addresses),
                        format_arg_str(reason));
    if (!location.is_empty())
        report.append(format("\nLocation: %s", format_arg_str(location)));
    send_event_email(-1, 49, str("PBX Start"), report, str());
}

void system_restart()
{
    drop_call_state();
    reset_srv();
    load_failover_settings();
    // The timed calls name accounts of the configuration before the
    // restore; the restored one brings its own, as a start reads them.
    clear_wakeup_list();
    // A restored backup of an older release is converted as a start
    // converts it: the migrations read the cells that the schema no longer
    // declares while the tables load.
    table::keep_retired_cells(true);
    load_database();
    upgrade_recording_dates();
    load_wakeup_elements();
    load_phone_buttons();
    migrate_retired_cells();
    // The ring tones, dial plans, area codes and page texts are read from
    // the stored copies of their files, which the restore replaced.
    load_description_files();
    load_dictionary();
    // The certificates the listeners present come from the settings and
    // the table just loaded, not from those before the restore.
    reload_certificates_after_restore();
    http_set_port();
    set_tftp_port();
    set_sip_udp_ports();
    send_event_email(-1, 49, str("Restart"), str("System restart"), str());
    PBX_LOG(fac_general, 0, "Restart");
}
