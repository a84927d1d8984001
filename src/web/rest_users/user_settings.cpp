#include "web/rest_users/user_settings.h"
#include "web/rest/admin/unsaved_change.h"

#include <map>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/setting_values.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/account/permissions.h"
#include "pbx/account/account_locations.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/sms_intake.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/outside_links.h"
#include "web/ui/user_data_forms.h"

namespace {

const char* const user_columns[] = {"department", "building", "location", "ani", "fani", "acdani", "view_settings"};

const char* const extension_columns[] = {
    "first_name", "display_name", "position", "picture", "cell_dis", "cell_in", "no_vpa", "cell_time", "cell_night",
    "cell_hunt", "cell_acd", "cell_conn", "cell_c2d", "cell_never", "cell_always", "hours_mon", "hours_tue",
    "hours_wed", "hours_thu", "hours_fri", "hours_sat", "hours_sun", "hours_holiday", "tz", "lang_web", "lang_audio",
    "melody", "moh", "fax", "faxname", "adrbook_pref", "include_local", "lync_username", "lync_authname", "pickups",
    "orbits", "block_cid", "cw", "wakeup", "cfa", "cfa_times", "cfa_numbers", "cfb", "cfb_times", "cfb_numbers",
    "cfn", "cfn_timeout", "cfn_times", "cfn_numbers", "cfd", "anonymous", "cfr", "dnd", "dnd_expiry", "dnd_reason",
    "email_address", "email_vmail", "vmail_option", "email_missed", "email_mb_full", "email_all", "email_status",
    "email_black_call", "wakeup_fail_email", "mb_enable", "mb_timeout", "mb_size", "name_use", "name_aa",
    "mailbox_access", "cell_mwi", "cell_retries", "cell_pause", "super_mwi", "super_number", "super_number2",
    "super_number3", "super_number4", "super_number5", "super_retries", "super_retries2", "super_retries3",
    "super_retries4", "super_retries5", "super_pause", "super_pause2", "super_pause3", "super_pause4",
    "super_pause5", "mailbox_escape", "mailbox_group", "mb_play_env", "mb_offer_cell", "actsync_username",
    "actsync_address", "actsync_cert", "actsync_calendar", "actsync_room", "actsync_timer", "carddav_email",
    "wrtc_register", "crm_username", "crm_address", "crm_type", "sip_hist", "web_hist", "ui_data", "disable_cell",
    "disable_app", "disable_voip"};

// Shown but never written by the user: the password histories, and the
// cells other operations keep (the picture upload, the location setter).
const char* const user_read_only[] = {"sip_hist", "web_hist", "picture", "location"};
// Credentials a user may change, each through the password rules.
const char* const user_credentials[] = {"password", "web_pass", "mb_pin"};
// The greeting callers hear, chosen among the user's own recordings as the
// mailbox's greeting menu chooses it: not shown, but the user's to set.
const char* const user_greeting_choice[] = {"personal"};
// No one changes what the account is or where it belongs.
const char* const never_written[] = {"domain", "type", "id", "alias", "epid"};
const char* const location_fields[] = {"name",  "comment", "street",   "apartment", "city",
                                       "state", "zip",     "country", "latitude",  "longitude"};

template <size_t n>
bool listed(const char* const (&names)[n], const str& name)
{
    for (const char* candidate : names)
        if (name.equals(candidate))
            return true;
    return false;
}

bool has_column(const table& t, const str& name)
{
    return t.column_index(name) >= 0;
}

str entry(const char* name, const str& value)
{
    return format("\"%s\":{\"name\":\"%s\",\"value\":%j}", format_arg_cstr(name), format_arg_cstr(name),
                  format_arg_str(value));
}

str entry_with_default(const char* name, const str& value, const str& domain_value)
{
    return format("\"%s\":{\"name\":\"%s\",\"value\":%j,\"domain\":%j}", format_arg_cstr(name),
                  format_arg_cstr(name), format_arg_str(value), format_arg_str(domain_value));
}

str oauth_members(int account)
{
    const json_value list(tbl_users.get(account, col::users::oauth_list));
    if (list.kind != json_array)
        return str();
    std::string out;
    for (const json_value& item : list.array()) {
        if (!out.empty())
            out += ',';
        const str member =
            format("\"%s\": %s", format_arg_str(json_get_string(item, str("vendor")).to_lower()),
                   format_arg_cstr(json_get_string(item, str("access_token")).is_empty() ? "false" : "true"));
        out.append(member.data(), size_t(member.length()));
    }
    return str(out.data(), int(out.size()));
}

bool has_control_bytes(const str& value)
{
    for (int i = 0; i < value.length(); i++) {
        const unsigned char b = static_cast<unsigned char>(value.at(i));
        if (b < 0x20 || b == 0x7f)
            return true;
    }
    return false;
}

// "en", "de-ch", "pt_BR": two or three lower-case letters and an optional
// region; anything else could name a file outside the language folders.
bool is_language_code(const str& value)
{
    const int n = value.length();
    if (n < 2 || n > 10)
        return false;
    int i = 0;
    while (i < n && value.at(i) >= 'a' && value.at(i) <= 'z')
        i++;
    if (i < 2 || i > 3)
        return false;
    if (i == n)
        return true;
    if (value.at(i) != '-' && value.at(i) != '_')
        return false;
    if (n - i - 1 < 2)
        return false;
    for (i++; i < n; i++) {
        const char c = value.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A plan of the domain or one every domain shares; empty clears the choice.
bool is_usable_dial_plan(int domain, const str& value)
{
    if (value.is_empty())
        return true;
    if (!value.is_integer())
        return false;
    const int row = value.to_int();
    if (row <= 0 || !tbl_dial_plan.row_exists(row))
        return false;
    return tbl_dial_plan.get(row, col::dial_plan::domain).to_int() == domain ||
           tbl_dial_plan.get(row, col::dial_plan::global).equals("true");
}

// Empty (no personal greeting: the name or the anonymous greeting) or a
// number of "personal_greetings", as the mailbox's greeting menu takes it.
bool is_recorded_personal_greeting(int account, const str& value)
{
    if (value.is_empty())
        return true;
    for (const str& word : str_split_list(get_account_setting(account, "personal_greetings"), ' '))
        if (word == value)
            return true;
    return false;
}

// Who writes: the account itself (or the manager of an ACD) writes only
// its own settings; an administrator the access check let in writes more.
struct writer {
    bool administrator = false;
    bool system_administrator = false;
};

writer writer_of(tcp_connection& c, int domain)
{
    writer w;
    w.system_administrator = is_system_administrator(c);
    const str user = basic_login_user(c);
    if (!user.is_empty())
        w.administrator = w.system_administrator || find_account(domain, account_login_name(domain, user)) == 0;
    else
        w.administrator = is_domain_admin_session(c);
    return w;
}

bool user_may_write(const str& name)
{
    if (listed(user_read_only, name))
        return false;
    return listed(user_columns, name) || listed(extension_columns, name) || listed(user_credentials, name) ||
           listed(user_greeting_choice, name) || listed(location_fields, name) || is_outside_link_setting(name);
}

// Why the value may not go to the setting; empty when it may. The answer
// to the request does not say (a settings change answers "{}"); the log
// does.
str refusal_of(const writer& w, int domain, int account, const str& name, const str& value)
{
    if (has_control_bytes(value))
        return str("the value holds control characters");
    if (listed(never_written, name))
        return str("the setting is not written here");
    if (!w.administrator && !user_may_write(name))
        return str("a user may not change this setting");
    // The system's user permissions for the two passwords.
    if (!w.administrator && name.equals("web_pass") && ctrl_read_registry(setting::usr_change_webpass).equals("false"))
        return str("users may not change their web password (setting usr_change_webpass)");
    if (!w.administrator && name.equals("password") && ctrl_read_registry(setting::usr_change_sippass).equals("false"))
        return str("users may not change their SIP password (setting usr_change_sippass)");
    if (name.equals("personal") && !w.administrator && !is_recorded_personal_greeting(account, value))
        return format("no personal greeting %j is recorded (setting personal_greetings)", format_arg_str(value));
    // As the mailbox's greeting menu: the name greeting needs a recorded name.
    if (name.equals("name_use") && value.equals("true") && !w.administrator && !has_name_recording(account))
        return str("no name is recorded (greetings/name)");
    // The web logins, the password reset and the mails that come in find
    // an account by its address: a user who took a colleague's (or another
    // tenant's user's) address would take those from its owner.
    if (name.equals("email_address") && !w.administrator) {
        const str taken = email_address_of_another(account, value);
        if (!taken.is_empty())
            return format("the e-mail address %j is another account's", format_arg_str(taken));
    }
    if (name.equals("credit") && !w.system_administrator)
        return str("only a system administrator sets the credit");
    if (name.equals("dial_plan") && !is_usable_dial_plan(domain, value))
        return str("no dial plan of the domain has this number");
    if ((name.equals("lang_web") || name.equals("lang_audio")) && !value.is_empty() && !is_language_code(value))
        return str("no language code");
    if ((name.equals("ani") || name.equals("fani")) && !check_ani_allowed(domain, account, str("ani"), value))
        return str("the domain's caller-ID policy (anipolicy) does not allow this number");
    // The queue whose number the agent's outgoing calls present: an id, not
    // a number for the caller-ID policy, and a queue of the agent's own.
    if (name.equals("acdani") && !value.is_empty() &&
        !(value.is_digits() && is_acd(value.to_int()) && get_account_domain(value.to_int()) == domain &&
          acd_is_agent(account, value.to_int())))
        return str("no queue of the domain with this id has the account among its agents");
    const str fault = setting_value_fault(setting_scope::account, name, value);
    if (!fault.is_empty())
        return fault;
    if ((name.equals("password") || name.equals("web_pass")) && !check_password_strength(value))
        return format("the password does not meet the password policy %j (setting password_policy)",
                      format_arg_str(ctrl_read_registry(setting::password_policy)));
    if (name.equals("mb_pin") && !check_pin_strength(value))
        return format("the PIN does not meet the password policy %j (setting password_policy)",
                      format_arg_str(ctrl_read_registry(setting::password_policy)));
    return str();
}

std::map<str, str> change_session(tcp_connection& c)
{
    std::map<str, str> session = find_web_session(c).values;
    if (session[str("ipadr")].is_empty())
        session[str("ipadr")] = client_address_text(c);
    if (session[str("login_name")].is_empty())
        session[str("login_name")] = basic_login_user(c);
    return session;
}

// The emergency address given by the location fields becomes the
// account's location (script/emergency_locations.h).
void store_location(int domain, int account, const std::map<str, str>& fields)
{
    auto field = [&](const char* name) {
        auto it = fields.find(str(name));
        return it == fields.end() ? str() : it->second;
    };
    location_address a;
    a.name = field("name");
    a.comment = field("comment");
    a.street = field("street");
    a.apartment = field("apartment");
    a.city = field("city");
    a.state = field("state");
    a.zip = field("zip");
    a.country = field("country");
    a.latitude = field("latitude");
    a.longitude = field("longitude");
    set_account_location(domain, account, a);
}

void write_settings(tcp_connection& c, int domain, int account, const str& body)
{
    const json_value request = json_request_body(body);
    if (!json_has_string(request, str("table")) || !json_has_array(request, str("settings"))) {
        log_rest_refusal(domain, str("the body is no object {\"table\":\"users\",\"settings\":[{\"name\":...,"
                                     "\"value\":...}]}; nothing changed"));
        return;
    }
    if (!json_get_string(request, str("table")).equals("users"))
        log_rest_refusal(domain, format("\"table\" %j: only \"users\" is written; nothing changed",
                                        format_arg_str(json_get_string(request, str("table")))));
    const bool users_table = json_get_string(request, str("table")).equals("users");
    const writer w = writer_of(c, domain);
    const std::map<str, str> session = change_session(c);
    bool dnd_given = false;
    str dnd_state, dnd_reason;
    std::map<str, str> location;
    for (const json_value& element : json_get_array(request, str("settings")).array()) {
        const str name = json_get_string(element, str("name"));
        const str given = json_get_string(element, str("value"));
        const str value = given.trim(str(" \t\n"));
        if (name.is_empty() || !users_table || !tbl_users.row_exists(account))
            continue;
        str refusal = setting_text_fits(name, value) ? refusal_of(w, domain, account, name, value)
                                                     : str("the value is longer than this setting takes");
        // A login sends the password as it was typed: stored without its
        // blanks at the ends, it would never match again.
        if (refusal.is_empty() && (name.equals("password") || name.equals("web_pass")) && !given.equals(value))
            refusal = str("the password begins or ends with a blank, a tab or a line feed");
        if (!refusal.is_empty()) {
            log_rest_refusal(domain, format("%j not changed: %s", format_arg_str(name), format_arg_str(refusal)));
            continue;
        }
        if (has_column(tbl_users, name)) {
            if (!tbl_users.get(account, name).equals(value))
                log_account_change(account, session,
                                   format("Change %s: %s", format_arg_str(name),
                                          format_arg_str(tbl_users.is_encrypted(name) ? str("********") : value)));
            const bool sms_number_changed = name.equals("sani") && !tbl_users.get(account, name).equals(value);
            tbl_users.set(account, name, value, save::now_and_notify);
            after_users_write(account, name);
            if (name.equals("ani"))
                hooks::script_emergency_caller_id(domain, account, value, false);
            // Received text messages find their account by this number.
            if (sms_number_changed)
                rebuild_sms_number_index();
        } else if (name.equals("dnd")) {
            dnd_given = true;
            dnd_state = value;
        } else if (name.equals("dnd_reason")) {
            dnd_reason = value;
        } else if (has_column(tbl_extensions, name)) {
            if (!get_account_setting(account, name).equals(value))
                log_account_change(account, session,
                                   format("Change %s: %s", format_arg_str(name),
                                          format_arg_str(tbl_extensions.is_encrypted(name) ? str("********") : value)));
            set_account_setting(account, name, value);
        } else if (listed(location_fields, name)) {
            location[name] = value;
        } else if (!is_outside_link_setting(name)) {
            log_rest_refusal(domain, format("%j is no setting of an account; ignored", format_arg_str(name)));
        }
        apply_outside_link_setting(domain, account, name, value);
    }
    start_activesync_link(str(domain, 0), str(account, 0), "rest_user_settings");
    if (dnd_given && !dnd_state.is_empty())
        set_dnd(account, dnd_state, dnd_reason, str());
    if (!location.empty())
        store_location(domain, account, location);
}

} // namespace

str user_own_setting_refusal(int domain, int account, const str& name, const str& value)
{
    return refusal_of(writer(), domain, account, name, value);
}

str user_settings_json(int domain, int account, const str& name)
{
    std::vector<str> entries;
    auto wanted = [&](const char* entry_name) { return name.is_empty() || name.equals(entry_name); };
    if (tbl_users.row_exists(account))
        for (const char* column : user_columns) {
            if (!wanted(column) || !has_column(tbl_users, str(column)))
                continue;
            const str value = tbl_users.get(account, str(column));
            entries.push_back(str(column) == str("fani")
                                  ? entry_with_default(column, value, tbl_domains.get(domain, col::domains::fani))
                                  : entry(column, value));
        }
    if (is_extension(account)) {
        const int extension = tbl_users.get(account, col::users::id).to_int();
        const bool row = extension > 0 && tbl_extensions.row_exists(extension);
        for (const char* column : extension_columns) {
            if (!wanted(column))
                continue;
            // The password histories are not shown, not even as digests.
            const bool shown = row && has_column(tbl_extensions, str(column)) && !str(column).equals("sip_hist") &&
                               !str(column).equals("web_hist");
            const str value = shown ? tbl_extensions.get(extension, str(column)) : str();
            entries.push_back(str(column).equals("faxname")
                                  ? entry_with_default(column, value, tbl_domains.get(domain, col::domains::faxname))
                                  : entry(column, value));
        }
        if (wanted("dnd_cust_reason"))
            entries.push_back(str("\"dnd_cust_reason\":{\"name\":\"dnd_cust_reason\",\"value\":\"\"}"));
        if (wanted("acd_manager"))
            entries.push_back(str(has_permission(account, str("acd"))
                                      ? "\"acd_manager\":{\"name\":\"acd_manager\",\"value\":\" \"}"
                                      : "\"acd_manager\":{\"name\":\"acd_manager\",\"value\":\"\"}"));
        if (wanted("use_app"))
            entries.push_back(format("\"use_app\":{\"name\":\"use_app\",\"value\":%j}",
                                     format_arg_str(str(has_permission(account, str("app")) ? "true" : "false"))));
        if (wanted("change_password") && row &&
            tbl_extensions.get(extension, col::extensions::web_recover).equals("true"))
            entries.push_back(str("\"change_password\":{\"name\":\"change_password\",\"value\":true}"));
    }
    if (wanted("oauthlist"))
        entries.push_back(format("\"oauthlist\":{\"name\":\"oauthlist\",\"value\": {%s}}",
                                 format_arg_str(oauth_members(account))));
    if (wanted("emergency_numbers"))
        entries.push_back(format("\"emergency_numbers\":{\"name\":\"emergency_numbers\",\"value\": %j}",
                                 format_arg_str(tbl_domains.get(domain, col::domains::e911))));
    std::string joined;
    for (const str& e : entries) {
        if (!joined.empty())
            joined += ',';
        joined.append(e.data(), size_t(e.length()));
    }
    return format("{\"table\":\"users\",\"settings\":{%s}}", format_arg_str(str(joined.data(), int(joined.size()))));
}

void rest_user_settings(tcp_connection& c, int domain, int account, const str& method, const str& body,
                        const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (method.equals("GET")) {
        str name;
        get_query_param(query, str("name"), name);
        answer_json(c, user_settings_json(domain, account, name));
    } else if (method.equals("POST") || method.equals("PUT")) {
        const unsaved_change_watch watch;
        write_settings(c, domain, account, body);
        if (!watch.answer_if_unsaved(c, domain))
            answer_json(c, str("{}"));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
    }
}
