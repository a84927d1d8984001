#include "pbx/account/account_settings.h"

#include "core/hooks.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/sms_intake.h"

#include <ctime>

#include "core/clock.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/random.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/secret_compare.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "core/str_constant.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/mail/event_email.h"
#include "pbx/acd/acd.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/sms_intake.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/presence/presence_states.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/starcode/star_code_lamps.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/caller/wakeup.h"
#include "sip/constants.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// The per-type tables other than "extensions", in the order they are tried.
const struct {
    const char* type;
    table* rows;
} other_type_tables[] = {
    {"attendants", &tbl_attendants}, {"callingcards", &tbl_callingcards}, {"hunts", &tbl_hunts},
    {"hoots", &tbl_hoots},           {"srvflags", &tbl_srvflags},         {"ivrnodes", &tbl_ivrnodes},
    {"alerts", &tbl_alerts},         {"acds", &tbl_acds},                 {"conferences", &tbl_conferences},
    {"orbits", &tbl_orbits},
};

constexpr int salt_bytes = 16;

str sha256_hex(const str& text)
{
    return hex_encode(sha256_digest(text), false);
}

bool entry_matches(const str& entry, const str& password)
{
    const int slash = entry.find_char('/');
    const str digest = slash < 0 ? entry : entry.left(slash);
    if (password_history_entry_matches_digest(digest, sha256_hex(password)))
        return true;
    // Salted entries written before the MAC was taken over the digest.
    const int colon = digest.find_char(':');
    if (colon < 0)
        return false;
    const str salt = hex_decode(digest.left(colon));
    return secrets_equal(digest.substr_from(colon + 1), hex_encode(hmac_sha256(salt, password), false));
}

str now_with_ms(int64_t plus_seconds)
{
    const uint64_t ms = time_ms::now().value + uint64_t(plus_seconds) * 1000;
    return format("%d.%03d", format_arg_int64(int64_t(ms / 1000)), format_arg_int(int(ms % 1000)));
}

str pcap_value(const str& value)
{
    if (!value.is_digits() || value.is_empty())
        return value;
    return now_with_ms(value.to_int64()) + str_constant<" ">() + value;
}

void add_cell_rows(int account, int domain, const str& list, const char* out)
{
    for (const str& item : str_split_list(list, ' ')) {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::number, normalize_dialed_number(domain, item), save::later);
        tbl_cells.set(row, col::cells::out, str(out), save::later);
        tbl_cells.set(row, col::cells::user, str(account, 0), save::now);
    }
}

void rebuild_cells(int account, int domain, int extension, const str& column, const str& value)
{
    tbl_cells.delete_where(col::cells::user, decimal_key(account));
    const str dis = column == "cell_dis" ? value : tbl_extensions.get(extension, col::extensions::cell_dis);
    const str in = column == "cell_in" ? value : tbl_extensions.get(extension, col::extensions::cell_in);
    add_cell_rows(account, domain, dis, "true");
    add_cell_rows(account, domain, in, "false");
}

bool refuse_reused(int account, int domain, int extension, const str& history, const str& value, const char* what)
{
    if (!password_was_used(extension, str(history), value))
        return false;
    PBX_LOG_DOMAIN(fac_general, 3, domain, "%s password for user %s was used before, please choose another password",
                   format_arg_cstr(what), format_arg_str(get_account_name(account)));
    return true;
}

// The account named by the forwarding target of "cfr" learns its message
// summary and gets its phones resynchronised; the account itself sends its
// status report.
void after_remote_forwarding(int account, const str& old, const str& value)
{
    const int other = find_account(get_account_domain(account), value.is_empty() ? old : value);
    if (other == 0)
        return;
    notify_event_subscribers(other, 0, sip_text::event_message_summary, sip_text::type_simple_message_summary,
                             message_summary_body(other));
    resync_account_phones(other);
    send_extension_status(account, true, false);
}

// Device logging follows the setting for every current registration: the
// device address is what lies between the transport and the port of "adr".
void follow_syslog_setting(int account, const str& value)
{
    for (int row : tbl_registrations.find_all(col::registrations::fuser, decimal_key(account))) {
        if (!tbl_registrations.get(row, col::registrations::event).is_empty())
            continue;
        const str_vector parts = str_split(tbl_registrations.get(row, col::registrations::adr), ':');
        if (parts.size() <= 2)
            continue;
        str host = parts[1];
        for (size_t i = 2; i + 1 < parts.size(); i++)
            host = host + str_constant<":">() + parts[i];
        const str address = ip_to_string(parse_ip(host), true);
        if (value == "true")
            add_syslog_watch(account, address);
        else
            remove_syslog_watch(account, address);
    }
}

void after_write(int account, int extension, const str& column, const str& old, const str& value)
{
    if (column == "password") {
        add_password_history(extension, str_constant<"sip_hist">(), value);
        send_account_credentials(account);
    } else if (column == "web_pass") {
        add_password_history(extension, str_constant<"web_hist">(), value);
        tbl_extensions.set(extension, col::extensions::web_recover, str(), save::now);
    } else if (column == "first_name" || column == "display_name" || column == "siptrans") {
        resync_account_phones(account);
        // The domain's address books sort and find the extension by its
        // names.
        if (column != "siptrans")
            invalidate_domain_adrbook_cache(get_account_domain(account));
    } else if (column == "cfr") {
        after_remote_forwarding(account, old, value);
    } else if (column == "syslog") {
        follow_syslog_setting(account, value);
    } else if (column == "vm_indicator") {
        publish_mwi(account, 0);
    } else if (column == "cfa") {
        const int domain = get_account_domain(account);
        set_star_code_dialog_state(account, tbl_domains.get(domain, col::domains::code_cfat), !value.is_empty());
        send_feature_event(account, false, true, false, false, 0);
        hooks::csta_account_setting(domain, account, column, value);
    } else if (column == "cfb") {
        send_feature_event(account, false, false, true, false, 0);
        hooks::csta_account_setting(get_account_domain(account), account, column, value);
    } else if (column == "cfn" || column == "cfn_timeout") {
        send_feature_event(account, false, false, false, true, 0);
        hooks::csta_account_setting(get_account_domain(account), account, column, value);
    } else if (column == "pickups") {
        update_pickup_groups(get_account_domain(account), account);
    } else if (column == "eani") {
        hooks::script_emergency_caller_id(get_account_domain(account), account, value, true);
    } else if (column == "include_local") {
        // The merged address book holds the extensions or not by this value.
        invalidate_adrbook_cache(account);
    }
}

setting_write write_other_type(int account, const str& type, int id, const str& column, const str& value)
{
    for (const auto& t : other_type_tables) {
        if (type != t.type || t.rows->column_index(column) < 0)
            continue;
        if (!t.rows->row_exists(id))
            return setting_write::not_written;
        if (t.rows->get(id, column) == value)
            return setting_write::unchanged;
        t.rows->set(id, column, value, save::now);
        return setting_write::written;
    }
    if (tbl_users.column_index(column) < 0)
        return setting_write::not_written;
    if (tbl_users.get(account, column) == value)
        return setting_write::unchanged;
    tbl_users.set(account, column, value, save::now);
    return setting_write::written;
}

}  // namespace

bool password_history_entry_matches_digest(const str& entry, const str& digest)
{
    const int colon = entry.find_char(':');
    if (colon < 0)
        return secrets_equal(entry, digest);
    const str salt = hex_decode(entry.left(colon));
    return secrets_equal(entry.substr_from(colon + 1), hex_encode(hmac_sha256(salt, digest), false));
}

bool password_was_used(int extension_row, const str& history_column, const str& password)
{
    bool used = false;
    for (const str& entry : str_split_list(tbl_extensions.get(extension_row, history_column), ' '))
        used |= entry_matches(entry, password);
    return used;
}

void add_password_history(int extension_row, const str& history_column, const str& password)
{
    int keep = ctrl_registry_cell(setting::password_history).to_int();
    const int64_t duration = ctrl_read_registry(setting::password_duration).to_int64();
    unsigned char salt[salt_bytes];
    random_fill(salt, sizeof salt);
    const str salt_text(salt, salt_bytes);
    str entry = hex_encode(salt_text, false) + str_constant<":">() +
                hex_encode(hmac_sha256(salt_text, sha256_hex(password)), false);
    if (duration > 0)
        entry += str_constant<"/">() + now_with_ms(duration);
    str_list entries = str_split_list(tbl_extensions.get(extension_row, history_column), ' ');
    entries.push_front(entry);
    while (int(entries.size()) > keep && !entries.empty())
        entries.pop_back();
    tbl_extensions.set(extension_row, history_column, str_join_list_space(entries), save::now);
}

// Runs once the cell holds the new time: a wake-up that is due at once
// calls at once and empties the cell, which must not be overwritten by the
// time that scheduled it.
void reschedule_wakeup(int account, const str& old, const str& value)
{
    if (!old.is_empty())
        remove_wakeup_elements(account, str_constant<"wakeup">(), 0);
    if (!value.is_empty())
        add_wakeup_element(next_daily_time(value, get_account_timezone(account)), account, str_constant<"wakeup">(), str(),
                           str());
}

str normalize_wakeup_time(const str& given)
{
    const str value = given.trim(str(" \t\r\n"));
    str hour, minutes;
    const int colon = value.find_char(':');
    if (colon >= 0) {
        hour = value.left(colon);
        minutes = value.substr_from(colon + 1);
    } else if (value.length() == 3) {
        hour = value.left(1);
        minutes = value.substr_from(1);
    } else if (value.length() == 4) {
        hour = value.left(2);
        minutes = value.right(2);
    }
    // Digits only: "soon" read as a number is 0:00, a call at midnight, and
    // "12345" would lose its middle digit.
    if (hour.is_empty() || minutes.is_empty() || !hour.is_digits() || !minutes.is_digits() || minutes.length() > 2)
        return str();
    const int h = hour.to_int();
    const int m = minutes.to_int();
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return str();
    return str(h, 0) + str_constant<":">() + str(m, 2);
}

bool setting_text_fits(const str& column, const str& value)
{
    static const char* const long_columns[] = {"picture", "oauth_list", "google_calendar", "ui_data",
                                               "view_settings", "actsync_cert", "bill_data"};
    int limit = max_setting_text;
    for (const char* name : long_columns)
        if (column.equals(name))
            limit = max_long_setting_text;
    if (value.length() <= limit)
        return true;
    PBX_LOG(fac_general, 4, "A value of %d bytes for %s refused: longer than the %d it may hold",
            format_arg_int(value.length()), format_arg_str(log_outside_text(column.left(64))), format_arg_int(limit));
    return false;
}

void after_users_write(int account, const str& column)
{
    if ((column == "department" || column == "disabled") && is_extension(account))
        invalidate_domain_adrbook_cache(get_account_domain(account));
}

setting_write set_account_setting(int account, const str& column, const str& value)
{
    if (!setting_text_fits(column, value))
        return setting_write::invalid;
    const str type = tbl_users.get(account, col::users::type);
    const int id = tbl_users.get(account, col::users::id).to_int();
    if (type != "extensions")
        return write_other_type(account, type, id, column, value);
    if (!tbl_extensions.row_exists(id))
        return setting_write::not_written;
    if (tbl_users.column_index(column) >= 0) {
        if (tbl_users.get(account, column) == value)
            return setting_write::unchanged;
        tbl_users.set(account, column, value, save::now);
        if (column == "sani")
            rebuild_sms_number_index();
        after_users_write(account, column);
        return setting_write::written;
    }
    const int domain = get_account_domain(account);
    // Agent log-in is a state of the queues, not a cell of the account.
    if (column == "agent_login") {
        if (value.equals_nocase("true"))
            acd_agent_login_all(account);
        else
            acd_agent_logout_all(account, true);
        return setting_write::written;
    }
    if (tbl_extensions.column_index(column) < 0)
        return setting_write::not_written;

    const str old = tbl_extensions.get(id, column);
    str stored = value;
    if (column == "cell_dis" || column == "cell_in") {
        rebuild_cells(account, domain, id, column, value);
    } else if (column == "password") {
        if (refuse_reused(account, domain, id, str_constant<"sip_hist">(), value, "SIP"))
            return setting_write::reused;
    } else if (column == "web_pass") {
        if (refuse_reused(account, domain, id, str_constant<"web_hist">(), value, "Web"))
            return setting_write::reused;
    } else if (column == "pcap") {
        stored = pcap_value(value);
    } else if (column == "wakeup") {
        if (!value.is_empty()) {
            stored = normalize_wakeup_time(value);
            if (stored.is_empty())
                return setting_write::invalid;
        }
    }

    const bool wakeup = column == "wakeup";
    if (stored == old) {
        if (wakeup)
            reschedule_wakeup(account, old, stored);
        return setting_write::unchanged;
    }
    tbl_extensions.set(id, column, stored, save::now);
    if (wakeup)
        reschedule_wakeup(account, old, stored);
    if (column == "email_address") {
        remove_email_addresses(account, old);
        add_email_addresses(account, stored);
    }
    after_write(account, id, column, old, stored);
    return setting_write::written;
}
