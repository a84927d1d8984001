#include "pbx/notify/fax_emails.h"

#include <map>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_emails.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/notify/template_notices.h"
#include "pbx/number/number_formats.h"
#include "net/mail/email_address.h"

namespace {

namespace msg = col::messages;

// Sends to each address of the owner's list that parses, under the owner's
// display name where an entry has none; the number of messages handed on.
int send_to_owner_addresses(int owner, int domain, const str& body, const email_header_list& headers,
                            const std::vector<email_attachment>& attachments)
{
    int sent = 0;
    for (const str& entry : str_split(get_account_setting(owner, "email_address"), ';')) {
        if (entry.is_empty())
            continue;
        str display, address;
        if (!parse_email_address(entry, display, address))
            continue;
        if (display.is_empty())
            display = format_display_name(owner);
        send_email_to_address(domain, format_email_address(display, address), body, headers, attachments);
        sent++;
    }
    return sent;
}

// The file's own name: the second "/" field of a stored "folder/name", or
// the whole text when there is none.
str attachment_name(const str& file)
{
    const str name = file.field(1, '/');
    return name.is_empty() ? file : name;
}

}  // namespace

void send_fax_email(int pages, int message)
{
    const int owner = tbl_messages.get(message, msg::user).to_int();
    const int domain = get_account_domain(owner);
    const str from = tbl_messages.get(message, msg::from);
    const str to = tbl_messages.get(message, msg::to);
    const str file = tbl_messages.get(message, msg::filename);
    std::map<str, str> keys;
    keys[str("from")] = format_party_text(from, domain, str());
    keys[str("to")] = format_party_text(to, domain, str());
    keys[str("pages")] = str(pages, 0);
    keys[str("dest")] = get_name_addr_user(from);
    keys[str("did")] = get_name_addr_user(to);
    keys[str("cid")] = tbl_messages.get(message, msg::callid);
    static const char* const codes[] = {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"};
    for (const char* code : codes)
        keys[str(code)] = tbl_domains.get(domain, str(code));
    keys[str("user")] = str(owner, 0);
    email_header_list headers;
    str subject;
    const str body = render_notice_template(str("email_fax.htm"), str("email_fax.htm"), domain, owner, keys,
                                            get_web_language(owner), headers, subject);
    send_sms_copies(owner, headers, str());
    set_email_header(str("Subject"), subject, headers, false);
    set_email_header(str("Content-Type"), str("text/html"), headers, true);
    const std::vector<email_attachment> attachments{
        {read_file(file, true), attachment_name(file), str("application/pdf")}};
    const int sent = send_to_owner_addresses(owner, domain, body, headers, attachments);
    const str option = get_account_setting(owner, "vmail_option");
    // The fax leaves the mailbox only when a mail carries it.
    if (sent == 0) {
        PBX_LOG_DOMAIN(fac_email, 5, domain, "Fax message %d of %s reached no e-mail address; kept",
                       format_arg_int(message), format_arg_str(get_account_name(owner)));
        return;
    }
    if (option == "delete") {
        const str companion = str();
        tbl_messages.delete_row(message);
        check_references(domain, file, companion);
    } else {
        tbl_messages.set(message, msg::new_, str("false"), save::now_and_notify);
    }
}

void send_fax_receipt_email(int account, const str& number, int pages, const str& pdf, const str& report)
{
    const int domain = get_account_domain(account);
    std::map<str, str> keys;
    keys[str("destination")] = format_number_for_display(domain, number);
    keys[str("pages")] = str(pages, 0);
    keys[str("user")] = str(account, 0);
    keys[str("report")] = report;
    email_header_list headers;
    str subject;
    // The receipt's texts live in the dictionary section of the fax mail.
    const str body = render_notice_template(str("email_faxreceipt.htm"), str("email_fax.htm"), domain, account, keys,
                                            get_web_language(account), headers, subject);
    send_sms_copies(account, headers, str());
    set_email_header(str("Subject"), subject, headers, false);
    set_email_header(str("Content-Type"), str("text/html"), headers, true);
    send_to_owner_addresses(account, domain, body, headers, {{pdf, str("fax.pdf"), str("application/pdf")}});
}
