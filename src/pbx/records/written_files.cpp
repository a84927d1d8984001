#include "pbx/records/written_files.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_records.h"
#include "pbx/mail/event_email.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/notify/fax_emails.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/paging/paging.h"
#include "server/media_file_commands.h"
#include "pbx/outside/soap_callouts.h"
#include "system/file_notify.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace msg = col::messages;

int64_t seconds_since_start(int row)
{
    const time_ms start = parse_seconds_ms(tbl_messages.get(row, msg::start));
    const time_ms now = time_ms::now();
    return now.value > start.value ? int64_t((now.value - start.value) / 1000) : 0;
}

void set_duration(int row)
{
    tbl_messages.set(row, msg::duration, str(seconds_since_start(row), 0), save::later);
}

// A recorded comment: its audio goes in front of the message's, then the
// comment file goes. The join writes a temporary file renamed over the
// message, so a failed join leaves the message audio whole.
bool join_comment(const str& file)
{
    const int row = tbl_messages.find_first(msg::comment, file);
    if (row == 0)
        return false;
    const str message_file = tbl_messages.get(row, msg::filename);
    const int owner = tbl_messages.get(row, msg::user).to_int();
    append_wav_files(message_file, file, message_file);
    delete_media_file(get_account_domain(owner), file, false);
    flush_audio_file(message_file);
    tbl_messages.set(row, msg::comment, str(), save::now);
    return true;
}

void announce_recording(const str& file)
{
    const int row = tbl_wipers.find_first(col::wipers::name, file);
    if (row == 0 || tbl_wipers.get(row, col::wipers::context) != "record")
        return;
    const int domain = tbl_wipers.get(row, col::wipers::domain).to_int();
    const str info = tbl_wipers.get(row, col::wipers::info);
    tbl_wipers.delete_row(row);
    send_soap_mailbox_file(domain, info, file, str("record"));
    send_event_email(domain, setting::email_new_recording, str("Recording available"),
                     format("The call with the Call-ID %s has been recorded. The file was written to %s.\r\n",
                            format_arg_str(info), format_arg_str(file)),
                     str());
}

// The copies of a new voicemail into the mailboxes its owner lists.
void copy_voicemail(int row, int owner)
{
    const int domain = get_account_domain(owner);
    const bool has_email = !get_account_setting(owner, "email_address").is_empty();
    str delcopy;
    const auto targets = [&](const char* setting_name, bool keep_callid) {
        for (const str& name : str_split(get_account_setting(owner, str(setting_name)), ' ')) {
            if (name.is_empty())
                continue;
            const int target = find_account(domain, name);
            if (target <= 0 || target == owner || !is_extension(target))
                continue;
            str copy_delcopy;
            if (keep_callid) {
                if (delcopy.is_empty()) {
                    delcopy = get_account_setting(owner, "delcopies");
                    tbl_messages.set(row, msg::delcopy, delcopy, save::now);
                }
                copy_delcopy = delcopy;
            }
            const int copy = copy_message(target, row, keep_callid, copy_delcopy);
            if (!has_email && copy > 0)
                send_voicemail_message(copy);
            update_mwi_state(target);
        }
    };
    targets("mailbox_access", true);
    targets("mailbox_group", false);
}

void complete_message(int row, const str& info, const str& file)
{
    const int owner = tbl_messages.get(row, msg::user).to_int();
    tbl_messages.set(row, msg::avail, str("true"), save::now);
    send_soap_mailbox_file(get_account_domain(owner), tbl_messages.get(row, msg::callid), file, str("mailbox"));
    if (tbl_messages.get(row, msg::when) == "send") {
        send_voicemail_message(row);
        if (tbl_messages.row_exists(row))
            tbl_messages.set(row, msg::when, str(), save::now);
        update_mwi_state(owner);
    }
    if (!tbl_messages.row_exists(row))
        return;
    const str type = tbl_messages.get(row, msg::type);
    if (type == "rec") {
        tbl_messages.set(row, msg::new_, str("false"), save::later);
        set_duration(row);
        tbl_messages.save_row(row, true);
        if (ctrl_registry_cell(setting::send_recording) == "true") {
            send_voicemail_message(row);
            update_mwi_state(owner);
        } else {
            PBX_LOG(fac_general, 5, "Not sending email with recorded file %s because send_recording setting is false",
                    format_arg_str(file));
        }
    } else if (type == "msg") {
        set_duration(row);
        tbl_messages.save_row(row, true);
    } else if (type == "fax") {
        send_fax_email(info.to_int(), row);
    } else if (type == "page") {
        set_duration(row);
        tbl_messages.set(row, msg::new_, str("to_be_played"), save::now);
        play_next_page_message(owner, 0);
    } else if (type == "vmail") {
        copy_voicemail(row, owner);
    }
}

}  // namespace

void on_file_written(int value, const str& info, const str& file)
{
    notify_file_changed(value);
    if (file.left(5) == "pcap/" && file.right(5) == ".pcap") {
        PBX_LOG(fac_general, 5, "Received PCAP file %s", format_arg_str(file));
        return;
    }
    const int row = tbl_messages.find_first(msg::filename, file);
    if (row == 0) {
        join_comment(file);
        announce_recording(file);
        return;
    }
    complete_message(row, info, file);
}

void on_file_cut_short(int value, const str& info, const str& file)
{
    (void)value;
    (void)info;
    const int row = tbl_messages.find_first(msg::filename, file);
    if (row == 0 || file_size(file) > 0)
        return;
    const int owner = tbl_messages.get(row, msg::user).to_int();
    PBX_LOG(fac_general, 2, "Deleting message %d because the associated file %s is not present", format_arg_int(row),
            format_arg_str(file));
    delete_message(row);
    update_mwi_state(owner);
}

str soap_mailbox_file_body(const str& callid, const str& file, const str& purpose)
{
    return soap_envelope(format("<sns:MailboxFile><CallID>%m</CallID><File>%m</File><Purpose>%m</Purpose>"
                                "</sns:MailboxFile>",
                                format_arg_str(callid), format_arg_str(file), format_arg_str(purpose)));
}

void send_soap_mailbox_file(int domain, const str& callid, const str& file, const str& purpose)
{
    const str url = ctrl_read_registry(setting::soap_mailbox_file);
    if (url.is_empty())
        return;
    const str body = soap_mailbox_file_body(callid, file, purpose);
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (is_log_enabled(fac_soap, 9))
        log_add_message_global(fac_soap, 9, 0, format("SOAP: File written %s", format_arg_str(url)), body);
    http_headers headers;
    headers.add(str("SOAPAction"), str("MailboxFile"));
    headers.add(str("Content-Type"), str("text/xml"));
    http_client_request(domain, str(), scheme, host, path, str("POST"), body, headers, web_callback, 1);
}
