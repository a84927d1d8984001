// Administration form operations; see admin_actions.h.
#include "web/ui/admin_actions.h"

#include <unistd.h>

#include <string>

#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/domain/domain_log_settings.h"
#include "pbx/account/setting_values.h"
#include "server/port_commands.h"
#include "system/platform.h"
#include "system/reboot_file.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "system/system_log.h"
#include "net/connection/web_sessions.h"
#include "web/websocket/admin_channels.h"

namespace {

const str white(" \t\r\n");

str field_of(const std::map<str, str>& fields, const str& name)
{
    auto it = fields.find(name);
    return it == fields.end() ? str() : it->second;
}

// Only the numbered settings are open to the form: an unknown name gives
// registry_not_found, and the slots above are internal.
void write_named_setting(const str& name, const str& value)
{
    const int index = registry_index_of(name);
    if (index < 0 || index >= registry_setting_count)
        return;
    const str fault = setting_value_fault(setting_scope::system, name, value);
    if (!fault.is_empty()) {
        PBX_LOG(fac_webserver, 3, "Setting %s not changed: %s", format_arg_str(name), format_arg_str(fault));
        return;
    }
    // The key of the stored encrypted values changes only with a restored
    // backup: a new one leaves the stored secrets unreadable.
    if (index == setting::random && !value.equals(ctrl_read_registry(setting::random))) {
        PBX_LOG(fac_webserver, 3, "Setting %s not changed: the key of the stored encrypted values is not changed here",
                format_arg_str(name));
        return;
    }
    ctrl_write_registry(index, value, false);
}

bool is_log_level_field(const str& name)
{
    static const char* const names[] = {
        "length", "general", "sip", "media", "lync", "app", "email", "webserver", "webclient", "register", "snmp",
        "ldap", "config", "trunk", "soap", "tftp", "dns", "billing", "tls", "sip_register", "sip_subnot",
        "sip_dialog", "sip_other",
    };
    for (const char* n : names)
        if (name.equals(n))
            return true;
    return false;
}

} // namespace

void save_system_settings(const std::map<str, str>& fields, web_session& s)
{
    const bool top_admin = s.level == web_level_administrator;
    for (const auto& [name, value] : fields) {
        if (name.equals("pw_user")) {
            if (top_admin && !value.is_empty())
                ctrl_write_registry(setting::pw_user, value, false);
        } else if (name.equals("pw_pass")) {
            if (!top_admin || !check_password_strength(value))
                continue;
            ctrl_write_registry(setting::pw_pass, value.is_empty() ? str() : md5_hex(value), false);
            const str text = format("Admininistrator password changed from %s", format_arg_str(s.value(str("ip"))));
            PBX_LOG(fac_app, 0, "%s", format_arg_str(text));
            syslog_notice(text);
        } else if (name.left(8).equals("provpass")) {
            if (!value.is_empty())
                write_named_setting(name, value);
        } else {
            // "email_pass", "provuser...", "provredirect" and every other
            // setting by its name; buttons and unknown names are ignored
            // (write_named_setting skips them).
            write_named_setting(name, value);
        }
    }
    if (top_admin && fields.count(str("save_admin")))
        save_admin_credentials(fields, 0);
    registry_save();
}

void save_admin_credentials(const std::map<str, str>& fields, int domain)
{
    const str domain_text = domain == 0 ? str() : str(domain, 1);
    struct entry {
        str password, email, phone, adr;
    };
    std::map<str, entry> entries;
    for (int n = 0;; n++) {
        const str suffix(n, 1);
        auto name_field = fields.find(str("admin_name") + suffix);
        if (name_field == fields.end())
            break;
        const str name = name_field->second.trim(white);
        if (name.is_empty())
            continue;
        entry e;
        e.password = field_of(fields, str("admin_pass") + suffix).trim(white);
        e.email = field_of(fields, str("admin_email") + suffix).trim(white);
        e.phone = field_of(fields, str("admin_phone") + suffix).trim(white);
        e.adr = field_of(fields, str("admin_adr") + suffix).trim(white);
        if (e.password.is_empty()) {
            const int row = tbl_admins.find_first_2col(col::admins::name, name, col::admins::domain, domain_text);
            if (row)
                e.password = tbl_admins.get(row, col::admins::password);
        }
        entries[name] = e;
    }
    tbl_admins.delete_rows(tbl_admins.find_all(col::admins::domain, domain_text));
    for (const auto& [name, e] : entries) {
        const int row = tbl_admins.new_row(false);
        if (row == 0)
            break;
        tbl_admins.set(row, col::admins::domain, domain_text, save::later);
        tbl_admins.set(row, col::admins::name, name, save::later);
        tbl_admins.set(row, col::admins::email, e.email, save::later);
        tbl_admins.set(row, col::admins::phone, e.phone, save::later);
        tbl_admins.set(row, col::admins::adr, e.adr, save::later);
        tbl_admins.set(row, col::admins::password, e.password, save::now);
    }
    close_channels_of_removed_admins();
}

void save_domain_log_levels(const std::map<str, str>& fields, web_session& s)
{
    if (s.level > web_level_domain)
        return;
    const int domain = s.value(str("domain")).to_int();
    if (domain <= 0 || !tbl_domains.row_exists(domain))
        return;
    str text;
    for (const auto& [name, value] : fields) {
        if (!is_log_level_field(name))
            continue;
        if (!text.is_empty())
            text += ' ';
        text += name + str("=") + value;
    }
    tbl_domains.set(domain, col::domains::log_level, text, save::now);
    set_domain_log_settings(domain, text, false);
}

void reboot_machine()
{
    write_reboot_file("reboot");
    sync();
    PBX_LOG(fac_general, 1, "The PBX will be rebooted in 10 seconds...");
    PBX_LOG(fac_general, 1, "Writing all the unsaved data to the disk....");
    run_reboot_sleep(10);
    platform_restart_machine();
    PBX_LOG(fac_general, 1, "Reboot failed");
}

void clear_call_port(int port)
{
    PBX_LOG(fac_general, 0, "Web interface triggered clearing of call port %d", format_arg_int(port));
    if (port >= 0)
        delete_call_port(port);
}
