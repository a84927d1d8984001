// rest/system/config, rest/system/administrators and rest/system/failover:
// the 424 system settings as one object, the list of system administrators
// in "admins" and the failover monitor's settings. Secrets never leave
// through here: the hidden settings read false, and a member that is no
// JSON string (such as that false posted back) changes nothing, so a GET
// answer posted back never clears a password. Main thread, ctrl_run_mutex
// held.
#include <cstring>
#include <set>

#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/setting_values.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "system/system_log.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/unsaved_change.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"
#include "web/websocket/admin_channels.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";

// Shown to anybody: the texts of the login page.
const int branding_settings[] = {setting::app_link, setting::app_login_text, setting::app_copyright, setting::app_doc,
                                 setting::app_product};

// A change that the settings file did not take: the settings stay changed
// in memory and are written once the disk takes them (the keep-alive job
// tries again, and so does the stop), but the change is not answered as
// done.
write_result unsaved_settings()
{
    write_result result;
    result.outcome = write_outcome::unsaved;
    result.cause = settings_unsaved_cause();
    result.reason = format("the settings could not be written to %s (%s); they are kept in memory and written once "
                           "the disk takes them",
                           format_arg_str(settings_file_path), format_arg_cstr(std::strerror(result.cause)));
    return result;
}

bool is_hidden_setting(int index)
{
    return index == setting::pw_pass || registry_is_sensitive(index);
}

str branding_object()
{
    str out("{");
    bool first = true;
    for (int index : branding_settings) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("\"%s\":%j", format_arg_str(registry_name_of(index)),
                          format_arg_str(ctrl_read_registry(index))));
    }
    out.append_char('}');
    return out;
}

str settings_object(int admin_row)
{
    str out("{");
    for (int index = 0; index < registry_setting_count; index++) {
        if (index > 0)
            out.append_char(',');
        const str name = registry_name_of(index);
        if (is_hidden_setting(index)) {
            out.append(format("\"%s\":false", format_arg_str(name)));
            continue;
        }
        const str value = index == setting::pw_user && admin_row != 0 ? tbl_admins.get(admin_row, col::admins::name)
                                                                       : ctrl_read_registry(index);
        out.append(format("\"%s\":%j", format_arg_str(name), format_arg_str(value)));
    }
    out.append_char('}');
    return out;
}

// The process values that are set like settings but live until the next
// start only; false for any other name.
bool write_usage_threshold(const str& name, const str& value)
{
    if (name.equals("time_threshold")) {
        usage_time_threshold = value.to_int();
        return true;
    }
    if (name.equals("memory_threshold")) {
        usage_memory_threshold = value.to_int64() * 1024;
        return true;
    }
    if (name.equals("write_location")) {
        usage_write_location = value.equals("true");
        return true;
    }
    return false;
}

// What a POST did not take, member by member, for its answer: "{}" when
// it took everything, else {"refused":{"<name>":"<why>",...}}.
class refused_members {
public:
    void add(const str& name, const str& why)
    {
        if (!members_.is_empty())
            members_.append_char(',');
        members_.append(format("%j:%j", format_arg_str(name), format_arg_str(why)));
    }
    str answer() const
    {
        return members_.is_empty() ? str("{}") : format("{\"refused\":{%s}}", format_arg_str(members_));
    }

private:
    str members_;
};

// An administrator of an "admins" row changes its own login with
// "pw_user" and "pw_pass", never the main administrator's; when its row is
// gone (deleted since its login) these two change nothing. A value that the
// setting does not take is refused, logged and named in the answer; a
// hidden setting posted back as the false that GET shows for it is no
// change, and is not named.
str write_settings(tcp_connection& c, const str& body, bool row_admin, int admin_row)
{
    const json_value request = json_request_body(body);
    refused_members refused;
    // A body that is no object, or an empty one, asks for no change: the
    // answer stays the settings change's "{}", and the log says that
    // nothing changed.
    if (request.kind != json_object || request.object().empty())
        log_rest_refusal(0, str("the body is no JSON object of settings; nothing changed"));
    for (const auto& [name, member] : request.object()) {
        // The slots without a setting, as a GET answer posted back has them.
        if (name.is_empty())
            continue;
        const int index = registry_index_of(name);
        if (member.kind != json_string) {
            log_rest_refusal(0, format("%j: the value is no JSON string; this setting is not changed",
                                       format_arg_str(name)));
            const bool hidden_posted_back =
                member.kind == json_bool && !member.flag && index != registry_not_found && is_hidden_setting(index);
            if (!hidden_posted_back)
                refused.add(name, str("the value is no JSON string"));
            continue;
        }
        const str& value = member.text;
        if (index == registry_not_found) {
            if (!write_usage_threshold(name, value)) {
                log_rest_refusal(0, format("%j is no system setting; ignored (a domain's settings go to "
                                           "rest/domain/<domain>/settings)",
                                           format_arg_str(name)));
                refused.add(name, str("no system setting"));
            }
            continue;
        }
        const str fault = setting_value_fault(setting_scope::system, name, value);
        if (!fault.is_empty()) {
            log_rest_refusal(0, format("%j: %s; this setting is not changed", format_arg_str(name),
                                       format_arg_str(fault)));
            refused.add(name, fault);
            continue;
        }
        // The key of every encrypted cell and setting on disk: a new one
        // would leave the stored passwords, PINs and private keys
        // unreadable (a settings object copied from another installation
        // carries that one's key). Posting the current value back is no
        // change.
        if (index == setting::random && !value.equals(ctrl_read_registry(setting::random))) {
            const str why("the key of the stored encrypted values is not changed here; it travels only with a "
                          "configuration backup");
            log_rest_refusal(0, format("%j: %s; this setting is not changed", format_arg_str(name), format_arg_str(why)));
            refused.add(name, why);
            continue;
        }
        if ((index == setting::pw_user || index == setting::pw_pass) && row_admin) {
            if (admin_row == 0) {
                PBX_LOG(fac_webserver, 4, "REST: No administrator row for the login to change %s",
                        format_arg_str(name));
                refused.add(name, str("no administrator row for the login"));
                continue;
            }
            tbl_admins.set(admin_row, index == setting::pw_user ? col::admins::name : col::admins::password, value,
                           save::now);
            continue;
        }
        if (index == setting::pw_pass) {
            ctrl_write_registry(index, value.is_empty() ? str() : md5_hex(value), false);
            const str line =
                format("Admininistrator password changed from %s", format_arg_str(client_address_text(c)));
            if (is_log_enabled(fac_app, 0))
                log_add_message_global(fac_app, 0, 0, line, str());
            syslog_notice(line);
            continue;
        }
        ctrl_write_registry(index, value, true);
    }
    registry_save();
    return refused.answer();
}

// An administrator the array names keeps (or gets) its row; every other
// system administrator is removed. Domain administrators stay.
void replace_administrators(const json_value& request)
{
    std::set<int> start_set;
    for (int row : tbl_admins.find_all(col::admins::domain, str()))
        start_set.insert(row);
    for (const json_value& item : request.array()) {
        const str name = json_get_string(item, str("name"));
        int row = tbl_admins.find_first_2col(col::admins::name, name, col::admins::domain, str());
        const bool has_password = json_has_string(item, str("password"));
        if (row == 0 && has_password && !name.is_empty() && name.field(1, '@').is_empty()) {
            row = tbl_admins.new_row(false);
            if (row == 0)
                continue;
            tbl_admins.set(row, col::admins::domain, str(), save::later);
            tbl_admins.set(row, col::admins::name, name, save::later);
        }
        if (row == 0)
            continue;
        tbl_admins.set(row, col::admins::email, json_get_string(item, str("email")), save::later);
        tbl_admins.set(row, col::admins::phone, json_get_string(item, str("phone")), save::later);
        tbl_admins.set(row, col::admins::adr, json_get_string(item, str("adr")), save::later);
        if (has_password)
            tbl_admins.set(row, col::admins::password, json_get_string(item, str("password")), save::later);
        tbl_admins.save_row(row, false);
        start_set.erase(row);
    }
    for (int row : start_set)
        tbl_admins.delete_row(row);
    close_channels_of_removed_admins();
}

str administrators_list()
{
    str out("[");
    bool first = true;
    for (int row : tbl_admins.find_all(col::admins::domain, str())) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"email\":%j,\"phone\":%j,\"adr\":%j}",
                          format_arg_str(tbl_admins.get(row, col::admins::name)),
                          format_arg_str(tbl_admins.get(row, col::admins::email)),
                          format_arg_str(tbl_admins.get(row, col::admins::phone)),
                          format_arg_str(tbl_admins.get(row, col::admins::adr))));
    }
    out.append_char(']');
    return out;
}

} // namespace

void rest_system_config(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        if (method.equals("GET"))
            answer_json(c, branding_object());
        else
            answer_forbidden(c);
        return;
    }
    const bool row_admin = is_row_administrator(c);
    const int admin_row = row_admin ? acting_admin_row(c) : 0;
    if (method.equals("GET")) {
        answer_json(c, settings_object(admin_row));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const unsaved_change_watch rows;
        const str answer = write_settings(c, body, row_admin, admin_row);
        if (rows.answer_if_unsaved(c, 0))
            return;
        if (settings_unsaved_cause() != 0) {
            answer_unsaved(c, 0, unsaved_settings());
            return;
        }
        answer_json(c, answer);
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_system_administrators(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, administrators_list());
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const json_value request = json_request_body(body);
        if (request.kind == json_array)
            replace_administrators(request);
        else
            log_rest_refusal(0, str("the body is no JSON array of administrators; nothing changed"));
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_system_failover(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, hooks::failover_settings_json());
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        hooks::set_failover_settings(body);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}
