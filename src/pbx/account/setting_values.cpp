#include "pbx/account/setting_values.h"

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_types.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

const char* const flag_values[] = {"true", "false", nullptr};

struct value_set {
    setting_scope scope;
    const char* name;
    const char* const* values;  // ends in nullptr
};

const char* const password_policies[] = {"medium", "high", nullptr};
const char* const global_mail_modes[] = {"true", "false", "cloud", nullptr};
// STARTTLS when offered, never, or TLS from the first byte (port 465).
const char* const smtp_tls_modes[] = {"true", "false", "tls", nullptr};
const char* const provisioning_names[] = {"true", "automatic", nullptr};
const char* const failover_modes[] = {"always", "only_5xx", "except_busy", "never", nullptr};
const char* const trunk_types[] = {"gateway", "proxy", "register", "wrtc", "options", nullptr};
const char* const extension_uses[] = {"class", "mailbox", "teams", "noreg", "hotel", "resident", "app", nullptr};
const char* const pin_rules[] = {"always", "false", nullptr};
const char* const text_message_modes[] = {"true", "false", "domain", nullptr};
const char* const spam_policies[] = {"true", "false", "ask", "mailbox", "reject", "all", nullptr};
const char* const mailbox_modes[] = {"true", "false", "fax", nullptr};
const char* const always_or_never[] = {"always", "never", nullptr};
const char* const full_queue_actions[] = {"reject", "play_audio", "redirect", nullptr};

constexpr setting_scope sys = setting_scope::system;
constexpr setting_scope dom = setting_scope::domain;
constexpr setting_scope acc = setting_scope::account;
constexpr setting_scope trk = setting_scope::trunk;
constexpr setting_scope hnt = setting_scope::hunt_group;
constexpr setting_scope que = setting_scope::queue;

// What the readers of each setting name; the system flags come from their
// defaults (system_flag below).
const value_set value_sets[] = {
    {sys, "password_policy", password_policies},
    {sys, "email_global", global_mail_modes},
    {sys, "smtp_starttls", smtp_tls_modes},
    {sys, "provision_domain_name", provisioning_names},

    {dom, "mb_enter_pin", pin_rules},
    {dom, "mb_offer_cell", flag_values},
    {dom, "trust_callerid", flag_values},
    {dom, "disa_cid", flag_values},
    {dom, "mailbox_call", flag_values},
    {dom, "spamreject", flag_values},
    {dom, "sms_enabled", text_message_modes},
    {dom, "rec_enabled", flag_values},
    {dom, "lastdigits", flag_values},
    {dom, "show_cell", flag_values},
    {dom, "visible", flag_values},
    {dom, "voice2text", flag_values},
    {dom, "canon", flag_values},
    {dom, "reset_dnd", flag_values},
    {dom, "reset_hot", flag_values},
    {dom, "reset_block_cid", flag_values},
    {dom, "reboot_phones", flag_values},
    {dom, "camp_enabled", flag_values},
    {dom, "seven_digits", flag_values},
    {dom, "play_envelope", flag_values},
    {dom, "midnight_logout", flag_values},
    {dom, "rec_message", flag_values},
    {dom, "cdr_trunks", flag_values},
    {dom, "extn_pai", flag_values},
    {dom, "uhll_call_charge", flag_values},
    {dom, "uhll_maid_code", flag_values},
    {dom, "uhll_dnd", flag_values},
    {dom, "room2room", flag_values},
    {dom, "roomrec", flag_values},
    {dom, "callclassroom", flag_values},
    {dom, "include_local", flag_values},
    {dom, "ignore_star_cdr", flag_values},
    {dom, "assign_to_acd", flag_values},
    {dom, "record_annoucement", flag_values},
    {dom, "anonymous", spam_policies},

    {acc, "mb_enable", mailbox_modes},
    {acc, "mb_offer_cell", flag_values},
    {acc, "mb_play_env", flag_values},
    {acc, "block_cid", flag_values},
    {acc, "anonymous", spam_policies},
    {acc, "name_use", flag_values},
    {acc, "delcopies", flag_values},
    {acc, "no_vpa", flag_values},
    {acc, "cell_c2d", flag_values},
    {acc, "cell_callback", flag_values},
    {acc, "pound2", flag_values},
    {acc, "mailbox_escape9", flag_values},
    {acc, "disable_cell", flag_values},
    {acc, "disable_app", flag_values},
    {acc, "disable_voip", flag_values},
    {acc, "use_acd_dp", flag_values},
    {acc, "actsync_calendar", flag_values},
    {acc, "actsync_cert", flag_values},
    {acc, "include_local", flag_values},
    {acc, "checked_in", flag_values},
    {acc, "euse", extension_uses},

    {trk, "type", trunk_types},
    {trk, "failover", failover_modes},
    {trk, "dis", flag_values},
    {trk, "global", flag_values},
    {trk, "reg_global", flag_values},
    {trk, "trusted", flag_values},
    {trk, "redirect", flag_values},
    {trk, "rfcrtp", flag_values},
    {trk, "behind_nat", flag_values},
    {trk, "rtcpxr", flag_values},
    {trk, "use_sdes", flag_values},
    {trk, "use_uuid", flag_values},
    {trk, "pidflo", flag_values},
    {trk, "info_agent", flag_values},
    {trk, "reregister_dns", flag_values},
    {trk, "use_history", flag_values},
    {trk, "ring180", flag_values},
    {trk, "t38_enabled", flag_values},
    {trk, "earlymedia", flag_values},
    {trk, "codec_lock", flag_values},
    {trk, "spam", flag_values},
    {trk, "send_email", flag_values},
    {trk, "tel", flag_values},
    {trk, "analog", flag_values},
    {trk, "prack", flag_values},
    {trk, "sdpreq", flag_values},
    {trk, "ice", flag_values},
    {trk, "use_epid", flag_values},
    {trk, "dtmf", flag_values},
    {trk, "interoffice", flag_values},
    {trk, "ignore_18x_sdp", flag_values},
    {trk, "teams", flag_values},

    {hnt, "st1_miss", flag_values},
    {hnt, "st2_miss", flag_values},
    {hnt, "st3_miss", flag_values},
    {hnt, "ncf", flag_values},
    {hnt, "connect", flag_values},
    {hnt, "fra", flag_values},
    {hnt, "allow_redirect", flag_values},
    {hnt, "ext_blink", flag_values},

    {que, "max_call_action", full_queue_actions},
    {que, "multicall", flag_values},
    {que, "parallel_ring", flag_values},
    {que, "ncf", flag_values},
    {que, "ringback", flag_values},
    {que, "connect", flag_values},
    {que, "allow_redirect", flag_values},
    {que, "change_callerid", flag_values},
    {que, "callup", flag_values},
    {que, "cudis", flag_values},
    {que, "ext_blink", flag_values},
    {que, "midnight_logout", flag_values},
    {que, "ecf", flag_values},
    {que, "autologout", flag_values},
    {que, "hangup_policy", always_or_never},
    {que, "readrec", always_or_never},
};

const char* const* listed_values(setting_scope scope, const str& name)
{
    for (const value_set& set : value_sets)
        if (set.scope == scope && name.equals(set.name))
            return set.values;
    return nullptr;
}

bool flag_default(int index)
{
    const str fallback(setting_slot(index).default_value);
    return fallback.equals("true") || fallback.equals("false");
}

// A numbered system setting whose built-in default is a flag.
bool system_flag(const str& name)
{
    const int index = registry_index_of(name);
    return index != registry_not_found && flag_default(index);
}

std::vector<str> value_list(const char* const* values)
{
    std::vector<str> list;
    for (const char* const* v = values; *v != nullptr; v++)
        list.emplace_back(*v);
    return list;
}

// Settings read as numbers where a misread text does harm: a keep time
// "30 days" read as 30 seconds or a record count "25,000" read as 25 has
// the clean-up remove what it should keep ("unlimited" read as 0 deletes a
// whole conversation), a call limit "2h" read as 2 seconds ends every call
// at once. Their texts must be what the reading keeps whole.
enum class number_kind { keep_time, row_count, seconds };
struct number_setting {
    const char* name;
    number_kind kind;
    const char* unit;  // what a row count counts
};
const number_setting number_settings[] = {
    {"cdr_keep", number_kind::keep_time, nullptr},
    {"rec_keep", number_kind::keep_time, nullptr},
    {"login_keep", number_kind::keep_time, nullptr},
    {"max_cdr_num", number_kind::row_count, "records"},
    {"max_rec_num", number_kind::row_count, "recordings"},
    {"chat_history_length", number_kind::row_count, "messages"},
    {"max_call_duration", number_kind::seconds, nullptr},
    {"max_rec_duration", number_kind::seconds, nullptr},
    {"max_ring_duration", number_kind::seconds, nullptr},
    {"max_mb_duration", number_kind::seconds, nullptr},
    {"timeout_connected", number_kind::seconds, nullptr},
    {"timeout_hold", number_kind::seconds, nullptr},
};

str number_setting_fault(const str& name, const str& value)
{
    for (const number_setting& n : number_settings) {
        if (!name.equals(n.name))
            continue;
        const str shown = value.left(64);
        switch (n.kind) {
        case number_kind::keep_time:
            if (!is_duration_text(value))
                return format("%j is no keep time: a whole number, then s, m, h, d or w (\"4w\", \"30d\")",
                              format_arg_str(shown));
            break;
        case number_kind::row_count:
            if (!is_count_text(value))
                return format("%j is no count: a whole number of %s", format_arg_str(shown),
                              format_arg_cstr(n.unit));
            break;
        case number_kind::seconds:
            if (!value.trim(str(" \t\r\n")).is_empty() && !is_count_text(value))
                return format("%j is no number of seconds", format_arg_str(shown));
            break;
        }
    }
    return str();
}

bool is_time_zone_setting(setting_scope scope, const str& name)
{
    if (scope == setting_scope::system)
        return name.equals("timezone");
    return (scope == setting_scope::domain || scope == setting_scope::account) && name.equals("tz");
}

} // namespace

bool account_setting_scope(const str& type, setting_scope& scope)
{
    if (type.equals("extensions"))
        scope = setting_scope::account;
    else if (type.equals("hunts"))
        scope = setting_scope::hunt_group;
    else if (type.equals("acds"))
        scope = setting_scope::queue;
    else
        return false;
    return true;
}

std::vector<std::pair<str, std::vector<str>>> setting_value_sets(setting_scope scope)
{
    std::vector<std::pair<str, std::vector<str>>> sets;
    for (const value_set& set : value_sets)
        if (set.scope == scope)
            sets.emplace_back(str(set.name), value_list(set.values));
    if (scope != setting_scope::system)
        return sets;
    for (int index = 0; index < registry_setting_count; index++) {
        const str name(setting_slot(index).name);
        if (!name.is_empty() && flag_default(index) && listed_values(scope, name) == nullptr)
            sets.emplace_back(name, value_list(flag_values));
    }
    return sets;
}

str setting_value_fault(setting_scope scope, const str& given_name, const str& value)
{
    // The settings file and the REST API find a system setting by its name
    // in any case.
    const int index = scope == setting_scope::system ? registry_index_of(given_name) : registry_not_found;
    const str name = index != registry_not_found ? registry_name_of(index) : given_name;
    const str number_fault = number_setting_fault(name, value);
    if (!number_fault.is_empty())
        return number_fault;
    if (is_time_zone_setting(scope, name))
        return time_zone_value_fault(value);
    const char* const* values = listed_values(scope, name);
    if (values == nullptr && scope == setting_scope::system && system_flag(name))
        values = flag_values;
    if (values == nullptr)
        return str();
    if (value.is_empty() && scope != setting_scope::system)
        return str();
    str named;
    for (const char* const* v = values; *v != nullptr; v++) {
        if (value.equals(*v))
            return str();
        if (!named.is_empty())
            named.append_cstr(", ");
        named.append(format("\"%s\"", format_arg_cstr(*v)));
    }
    return format("%j is not one of %s", format_arg_str(value.left(64)), format_arg_str(named));
}

// A zone outside the zone table (a typo, a letter case the file does not
// use) would be read as GMT everywhere while the change looked made.
str time_zone_value_fault(const str& value)
{
    if (value.is_empty() || is_timezone_name(value))
        return str();
    return format("%j is no time zone of timezones.xml (\"Europe/Berlin\", \"America/New_York\", \"GMT\")",
                  format_arg_str(value.left(64)));
}

void settle_password_policy()
{
    const str policy = ctrl_read_registry(setting::password_policy);
    if (setting_value_fault(setting_scope::system, str("password_policy"), policy).is_empty())
        return;
    PBX_LOG(fac_general, 2, "Settings: password_policy %j is no password policy (\"medium\", \"high\"); it counts as "
            "\"medium\"",
            format_arg_str(policy.left(64)));
    ctrl_write_setting(setting::password_policy, str("medium"));
}
