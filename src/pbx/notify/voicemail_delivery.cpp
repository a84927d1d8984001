#include "pbx/notify/voicemail_delivery.h"

#include <map>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/message_links.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/notify/call_history.h"
#include "pbx/notify/template_notices.h"
#include "pbx/number/number_formats.h"
#include "server/app_wakeup.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_templates.h"
#include "system/file_notify.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/braced_variables.h"

namespace {

namespace msg = col::messages;

// 60 seconds of 16-bit samples at 8000 Hz: the most speech to text gets.
constexpr int transcription_limit_bytes = 960000;

int message_owner(int message)
{
    return tbl_messages.get(message, msg::user).to_int();
}

bool speech_to_text_wanted(int domain)
{
    const str own = tbl_domains.get(domain, col::domains::voice2text);
    if (own == "true")
        return true;
    return own != "false" && ctrl_read_registry(setting::google_voice2text_default) != "false";
}

// The owner's cell phones that may be called, in the dialable form.
str dialable_cells(int owner, int domain)
{
    str numbers;
    const str id(owner, 0);
    for (int row = tbl_cells.first_match(col::cells::user, id); row > 0;
         row = tbl_cells.next_match(row, col::cells::user)) {
        if (tbl_cells.get(row, col::cells::out) == "false")
            continue;
        if (!numbers.is_empty())
            numbers.append_char(' ');
        numbers.append(to_dialable_number(domain, tbl_cells.get(row, col::cells::number)));
    }
    return numbers;
}

// The file's own name: the second "/" field of "folder/name", else all.
str attachment_name(const str& file)
{
    const str name = file.field(1, '/');
    return name.is_empty() ? file : name;
}

// Takes the first header of that name out of the list; empty when none.
str take_header(email_header_list& headers, const char* name)
{
    str value;
    bool found = false;
    for (size_t i = 0; i < headers.size();) {
        if (headers[i].name.equals_nocase(name)) {
            if (!found)
                value = headers[i].value;
            found = true;
            headers.erase(headers.begin() + long(i));
        } else {
            i++;
        }
    }
    return value;
}

}  // namespace

str mp3_copy_name(const str& file)
{
    const int dot = file.rfind(str("."));
    if (dot < 0)
        return str("mp3");
    return file.left(dot + 1) + str("mp3");
}

void send_voicemail_message(int message)
{
    const int owner = message_owner(message);
    const int domain = get_account_domain(owner);
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Check for sending voicemail message");
    if (ctrl_read_registry(setting::google_voice2text_key).is_empty() || !speech_to_text_wanted(domain) ||
        account_setting_view(owner, "voice2text") == "false" || tbl_messages.get(message, msg::type) == "rec") {
        PBX_LOG_DOMAIN(fac_email, 8, domain, "Sending voicemail message");
        deliver_voicemail_message(message, str());
        return;
    }
    const int duration = tbl_messages.get(message, msg::duration).to_int();
    const int limit = ctrl_read_registry(setting::google_voice2text_max).to_int();
    if (limit < duration) {
        PBX_LOG_DOMAIN(fac_email, 8, domain, "Voicemail message is too long for transcription: %ds (limit is %ds)",
                       format_arg_int(duration), format_arg_int(limit));
        deliver_voicemail_message(message, str());
        return;
    }
    const decoded_wav audio =
        decode_wav_to_linear(read_file(tbl_messages.get(message, msg::filename), true), transcription_limit_bytes);
    hooks::script_transcribe(message, audio.samples, audio.truncated, get_account_language(owner, domain),
                  tbl_domains.get(domain, col::domains::country_code));
}

void deliver_voicemail_message(int message, const str& transcript)
{
    if (!tbl_messages.row_exists(message))
        return;
    if (!transcript.is_empty())
        tbl_messages.set(message, msg::text, transcript, save::now);
    const str url = ctrl_read_registry(setting::transcode_url);
    if (url.is_empty()) {
        send_voicemail_email(message);
        return;
    }
    const int domain = get_account_domain(message_owner(message));
    std::map<str, str> variables;
    variables[str("key")] = push_installation_code();
    variables[str("domain")] = get_domain_name(domain);
    str scheme, host, path;
    split_url(expand_braced_variables(url, variables), scheme, host, path);
    http_headers headers;
    headers.add(str("Content-Type"), str("audio/wav"));
    http_client_request_full(domain, str(message, 0), scheme, host, path, str("POST"),
                             read_file(tbl_messages.get(message, msg::filename), true), headers,
                             on_voicemail_transcoded, 15000, 15000, 3, true, false, str());
}

void on_voicemail_transcoded(const str& context, const str&, const str&, int status, const str& body,
                             const http_headers&)
{
    const int message = context.to_int();
    if (!tbl_messages.row_exists(message))
        return;
    if (status >= 200 && status <= 299 && !body.is_empty()) {
        const int domain = get_account_domain(message_owner(message));
        const str name = mp3_copy_name(tbl_messages.get(message, msg::filename));
        // Durable write: a temporary name renamed over the target, so a
        // failed write leaves no torn copy and the mail carries the WAV.
        if (path_is_confined(name) && write_file(body, name)) {
            notify_file_changed(domain);
            tbl_messages.set(message, msg::mp3, name, save::now);
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Wrote %d bytes for to %s", format_arg_int(body.length()),
                           format_arg_str(name));
        } else {
            PBX_LOG_DOMAIN(fac_app, 4, domain, "Could not write the MP3 copy %s", format_arg_str(name));
        }
    }
    send_voicemail_email(message);
}

void send_voicemail_email(int message)
{
    if (!tbl_messages.row_exists(message))
        return;
    const int owner = message_owner(message);
    const int domain = get_account_domain(owner);
    const str file = tbl_messages.get(message, msg::filename);
    const str callid = tbl_messages.get(message, msg::callid);
    const str type = tbl_messages.get(message, msg::type);
    const str style = get_account_setting(owner, "email_vmail");
    const str option = get_account_setting(owner, "vmail_option");
    PBX_LOG_DOMAIN(fac_email, 8, domain, "Preparing to send voicemail message");

    const str lang = get_web_language(owner);
    const str from = tbl_messages.get(message, msg::from);
    const str text = tbl_messages.get(message, msg::text);
    std::map<str, str> keys;
    keys[str("from")] = format_party_text(from, domain, str());
    keys[str("ext")] = get_account_name(owner);
    keys[str("cell")] = dialable_cells(owner, domain);
    keys[str("to")] = format_display_name(owner);
    keys[str("duration")] = tbl_messages.get(message, msg::duration);
    keys[str("vmail_style")] = style;
    keys[str("vmail_option")] = option;
    keys[str("dest")] = get_name_addr_user(from);
    keys[str("did")] = get_name_addr_user(tbl_messages.get(message, msg::to));
    keys[str("cid")] = callid;
    keys[str("history")] = callid.is_empty() ? str() : format_call_history_html(tbl_cdr.find_first(col::cdr::i, callid),
                                                                                  lang, false);
    static const char* const codes[] = {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"};
    for (const char* code : codes)
        keys[str(code)] = tbl_domains.get(domain, str(code));
    keys[str("dom-adr")] = tbl_domains.get(domain, col::domains::name);
    keys[str("dom-name")] = tbl_domains.get(domain, col::domains::display);
    keys[str("user")] = str(owner, 0);
    keys[str("transscript")] = str(text.is_empty() ? "false" : "true");
    keys[str("text")] = text;
    add_email_source_params(keys, domain);
    keys[str("narrow")] = str("true");
    keys[str("lang")] = lang;

    str date;
    email_header_list headers;
    const str body = expand_email_template(get_file(str("email_voicemail.htm"), date, domain, owner), domain, keys,
                                           str("email_voicemail.htm"), headers);
    const str template_subject = take_header(headers, "Subject");
    const str recording_subject = take_header(headers, "Recording");
    str subject = type == "rec" ? recording_subject : template_subject;
    if (subject.is_empty())
        subject = get_html_title(body);

    send_sms_copies(owner, headers, message_download_url(domain, owner, message));
    post_message_action_url(domain, message, text, tbl_users.get(owner, col::users::acturl_mailbox));
    post_message_action_url(domain, message, text, tbl_domains.get(domain, col::domains::acturl_mailbox));

    int handed_on = 0;
    if (style == "attach" || type == "rec") {
        headers.push_back({str("Subject"), subject});
        set_email_header(str("Content-Type"), str("text/html"), headers, true);
        str addresses = type == "rec" ? get_account_setting(owner, "email_recadr") : str();
        if (addresses.is_empty())
            addresses = get_account_setting(owner, "email_address");
        const str mp3 = tbl_messages.get(message, msg::mp3);
        const str audio = mp3.is_empty() ? file : mp3;
        const std::vector<email_attachment> attachments{
            {read_file(audio, true), attachment_name(audio), str(mp3.is_empty() ? "audio/wav" : "audio/mp3")}};
        for (const str& entry : str_split(addresses, ';')) {
            if (entry.is_empty())
                continue;
            str display, address;
            if (!parse_email_address(entry, display, address))
                continue;
            if (display.is_empty())
                display = format_display_name(owner);
            send_email_to_address(domain, format_email_address(display, address), body, headers, attachments);
            handed_on++;
        }
    } else if (style != "none") {
        set_email_header(str("Content-Type"), str("text/html"), headers, true);
        headers.push_back({str("Subject"), subject});
        if (!account_setting_view(owner, "email_address").is_empty()) {
            send_email_to_user(owner, body, headers, {});
            handed_on++;
        }
    }
    if (style == "none" || (option != "delete" && option != "read"))
        return;
    // The message leaves the mailbox only when a mail carries it.
    if (handed_on == 0) {
        PBX_LOG_DOMAIN(fac_email, 5, domain, "Voicemail %d of %s was mailed to no address; \"%s\" not applied",
                       format_arg_int(message), format_arg_str(get_account_name(owner)), format_arg_str(option));
        return;
    }
    if (option == "delete")
        set_message_flag(message, str("deleted"));
    else
        tbl_messages.set(message, msg::new_, str("false"), save::now_and_notify);
    update_mwi_state(owner);
}
