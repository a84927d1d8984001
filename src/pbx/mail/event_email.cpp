#include "pbx/mail/event_email.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/notify/template_notices.h"
#include "system/registry.h"
#include "system/settings_table.h"

std::map<str, event_email_window> event_email_counter;

namespace {

time_ns (*event_clock)() = monotonic_now;

// Counts the notice in its type's window; false when the window is full.
bool within_hourly_limit(const str& type)
{
    const time_ns now = event_clock();
    auto found = event_email_counter.find(type);
    if (found == event_email_counter.end())
        found = event_email_counter.emplace(type, event_email_window{0, now}).first;
    event_email_window& window = found->second;
    if (ns_diff_seconds(now, window.start) > 3600) {
        window.count = 0;
        window.start = now;
    }
    window.count++;
    const int limit = ctrl_registry_cell(setting::email_rate_limit).to_int();
    if (window.count > limit) {
        PBX_LOG(fac_email, 8, "Already sent %d messages within one hour for type %s", format_arg_int(limit),
                format_arg_str(type));
        return false;
    }
    return true;
}

// At most n bytes of the text, ending before a character that would not
// fit whole: a UTF-8 sequence is never cut in two, so that a gateway
// that turns the mail into an SMS gets valid text.
str left_whole_characters(const str& text, int n)
{
    if (text.length() <= n)
        return text;
    int end = n;
    while (end > 0 && (static_cast<unsigned char>(text.at(end)) & 0xC0) == 0x80)
        end--;
    return text.left(end);
}

bool is_phone_number_entry(const str& entry)
{
    const int at = entry.find_char('@');
    return at < 0 || at + 1 >= entry.length();
}

void notify_administrator(int row, const str& mode, const str& subject, const str& body, const str& attachment)
{
    if (mode != "sms") {
        const str email = tbl_admins.get(row, col::admins::email);
        if (email.is_empty())
            return;
        send_text_email(email, subject, body, attachment);
    }
    if (mode == "email")
        return;
    const int domain = tbl_admins.get(row, col::admins::domain).to_int();
    str prefix;
    if (domain > 0 && tbl_domains.row_exists(domain)) {
        const str display = tbl_domains.get(domain, col::domains::display);
        if (!display.is_empty())
            prefix = format("%s: ", format_arg_str(display));
    }
    for (const str& entry : str_split(tbl_admins.get(row, col::admins::phone), ' ')) {
        if (entry.is_empty())
            continue;
        if (is_phone_number_entry(entry))
            send_sms_to_numbers(domain, entry, prefix + body);
        else
            send_text_email(entry, subject, body, str());
    }
}

}  // namespace

void set_event_email_clock(time_ns (*clock)())
{
    event_clock = clock ? clock : monotonic_now;
}

void send_event_email(int domain, int event, const str& subject, const str& body, const str& attachment)
{
    const str mode = ctrl_read_registry(event);
    if (mode == "false")
        return;
    if (!within_hourly_limit(registry_name_of(event)))
        return;
    if (mode != "sms")
        send_text_email(ctrl_read_registry(setting::email_list_performance), subject, body, attachment);
    if (mode != "email") {
        const str name = ctrl_read_registry(setting::sys_name);
        for (const str& entry : str_split(ctrl_read_registry(setting::sms_admin), ' ')) {
            if (entry.is_empty())
                continue;
            if (is_phone_number_entry(entry))
                send_sms_to_numbers(0, entry,
                                    name.is_empty() ? body : format("%s: %s", format_arg_str(name), format_arg_str(body)));
            else
                send_text_email_to_list(entry, left_whole_characters(subject, 16), left_whole_characters(body, 140),
                                        str("text/plain"), false);
        }
    }
    // Rows in ascending order, each once: the system's administrators, and
    // those of the domain (or, for a negative domain, everyone).
    const str own(domain, 0);
    for (int row = 1; row < tbl_admins.get_next_row(); row++) {
        if (!tbl_admins.row_exists(row))
            continue;
        const str admin_domain = tbl_admins.get(row, col::admins::domain);
        const bool addressed = domain < 0 || admin_domain.is_empty() || (domain > 0 && admin_domain == own);
        if (addressed)
            notify_administrator(row, mode, subject, body, attachment);
    }
}

void send_text_email(const str& addresses, const str& subject, const str& body, const str& attachment)
{
    if (attachment.is_empty()) {
        send_text_email_to_list(addresses, subject, wrap_text(body, 72), str("text/plain"), true);
        return;
    }
    email_header_list headers;
    send_text_email_with_attachment(addresses, subject, body, str("text/plain"), attachment, str("text/plain"),
                                    str("att.txt"), headers);
}
