#include "app/database_load.h"

#include <cstdio>
#include <cstdlib>
#include <list>
#include <vector>

#include "app/db_load.h"
#include "app/db_sanity.h"
#include "app/startup.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/syslog_client.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/dns_servers.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/billing/rates.h"
#include "pbx/buttons/phone_buttons.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/conference/conferences.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/sms_intake.h"
#include "pbx/presence/presence_states.h"
#include "pbx/account/setting_values.h"
#include "services/provisioning/description_files.h"
#include "system/registry.h"
#include "system/restore_switch.h"
#include "system/settings_file.h"
#include "system/stored_tables.h"
#include "system/system_log.h"

namespace {

[[noreturn]] void stop_start(FILE* stream, const char* message)
{
    std::fprintf(stream, "%s\n", message);
    std::fflush(stream);
    syslog_notice(message);
    logging_active = false;
    std::exit(1);
}

// The key of every encrypted cell comes from the settings file's "random".
// Without the file a new key would be made and every stored secret lost, so
// a start that finds tables but no readable settings file, or one without
// the key, stops. A damaged file (cut short, not well-formed) stops the
// start even without tables: read as it is, it would give defaults for
// what was lost and be overwritten by the first save.
void check_settings_file()
{
    if (!corruption_check)
        return;
    const settings_file_state state = probe_settings_file();
    if (state == settings_file_usable)
        return;
    const bool tables = stored_tables_present();
    const char* what = nullptr;
    switch (state) {
    case settings_file_missing:
        what = tables ? "missing or empty" : nullptr;
        break;
    case settings_file_keyless:
        // Without tables it is an operator's first file: completed.
        what = tables ? "without its key (random)" : nullptr;
        break;
    case settings_file_unreadable:
        what = "unreadable";
        break;
    default:
        PBX_LOG(fac_general, 0, "Unknown state %d of the settings file", format_arg_int(int(state)));
        what = "unreadable";
        break;
    }
    if (!what)
        return;
    str message = tables ? format("Settings file %s is %s while tables exist; the key of their encrypted values is "
                                  "in it. Restore the file, or run PBX with option --ignore-corrupt to proceed anyway",
                                  format_arg_str(settings_file_path), format_arg_cstr(what))
                         : format("Settings file %s is unreadable (not one complete pbx-config document). Repair or "
                                  "remove it, or run PBX with option --ignore-corrupt to proceed anyway",
                                  format_arg_str(settings_file_path));
    message.append_char(0);
    stop_start(stderr, message.data());
}

// More than half of the extensions' mailbox PINs that do not read back as
// UTF-8 mean the cells were written under another key.
void check_encrypted_cells()
{
    if (!corruption_check)
        return;
    int rows = 0, bad = 0;
    for (int row = tbl_extensions.first(); row != 0; row = tbl_extensions.next(row)) {
        rows++;
        if (!str_is_valid_utf8(tbl_extensions.get(row, col::extensions::mb_pin)))
            bad++;
    }
    if (rows > 0 && bad * 100 / rows > 50)
        stop_start(stdout, "Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway");
}

void apply_logging_settings()
{
    set_log_file(ctrl_read_registry(setting::log_filename));
    set_log_length(ctrl_read_registry(setting::log_length).to_int());
    set_log_duration(ctrl_read_registry(setting::log_duration));
    for (int index = setting::log_event_general; index <= setting::log_event_crm; index++)
        set_log_level(log_level_slot_of_setting(index), ctrl_read_registry(index));
    set_log_level(fac_packets, str("5"));
    set_syslog_server(ctrl_read_registry(setting::syslog_server_ip));
    set_dns_servers(ctrl_read_registry(setting::dns_server));
    set_log_console(!daemon_mode);
}

void drop_call_state()
{
    std::vector<int> leg_rows;
    for (int row = tbl_legs.first(); row != 0; row = tbl_legs.next(row))
        leg_rows.push_back(row);
    tbl_legs.clear();
    tbl_cobjs.clear();
    clear_call_callbacks();
    for (int row : leg_rows)
        release_co_line(row);
}

// A timed do-not-disturb outlives a restart through its row: its timer is
// armed again, or DND ends now when the moment has passed.
void restore_dnd_timers()
{
    std::vector<int> extensions;
    for (int row = tbl_users.first(); row != 0; row = tbl_users.next(row))
        if (tbl_users.get(row, col::users::type) == "extensions")
            extensions.push_back(row);
    for (int account : extensions)
        restore_dnd_timer(account);
}

}  // namespace

// Every extension's pickup groups, indexed from its "pickups" text (or its
// domain's).
static void load_pickup_groups()
{
    const resultset extensions = tbl_users.find_all(col::users::type, str("extensions"));
    for (int account : extensions)
        update_pickup_groups(tbl_users.get(account, col::users::domain).to_int(), account);
}

void load_database()
{
    // A restore cut short is completed or undone before anything is read:
    // the settings file and every table folder may be part of it.
    finish_restore_switch();
    check_settings_file();
    registry_load();
    // Before any large table opens: after a restart of the machine the
    // journal gives its tables back the rows of their last synced batches.
    row_sync_open_journal(str("row_journal.bin"), str());
    init_tables();
    load_all_rates();
    check_encrypted_cells();
    apply_logging_settings();
    settle_password_policy();
    drop_call_state();
    database_sanity_check();
    refresh_runtime_state();
    load_email_index();
    rebuild_sms_number_index();
    load_pickup_groups();
    restore_dnd_timers();
    load_conference_schedules();
    load_area_codes(0, ctrl_read_registry(setting::pnp_description));
}

void load_phone_buttons()
{
    // The index from accounts to phones is already rebuilt by
    // refresh_runtime_state; the passwords, the phones' keys and the
    // templates of existing domains are loaded here.
    load_phone_button_lists();
}
