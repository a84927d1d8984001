// The header look-up is real; the parameters and the queue are
// placeholders (see email_messages.h and SEAMS.md).
#include "services/email_messages.h"

#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "services/email_address.h"

std::vector<email_seam_entry> email_queue_seam;
int64_t email_messages_sent_seam = 0;

str email_header_value(const email_header_list& headers, const str& name)
{
    for (const auto& header : headers)
        if (header.name.equals_nocase(name))
            return header.value;
    return str();
}

void add_email_source_params(std::map<str, str>&, int) {}

namespace {

void keep(email_seam_entry mail)
{
    email_messages_sent_seam++;
    PBX_LOG(fac_email, 8, "E-mail to %s not sent (no mail queue): %s", format_arg_str(mail.to),
            format_arg_str(email_header_value(mail.headers, str("Subject"))));
    keep_recent(email_queue_seam);
    email_queue_seam.push_back(std::move(mail));
}

}  // namespace

void send_email(int domain, const str& from, const str& to, const str& body, const email_header_list& headers,
                const std::vector<email_attachment>& attachments)
{
    keep({str("email"), domain, 0, from, to, body, headers, attachments});
}

void send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers)
{
    email_header_list list;
    for (const auto& [name, value] : headers)
        list.push_back({name, value});
    set_email_header(str("Content-Type"), content_type, list, true);
    keep({str("email"), domain, 0, str(), address, body, list, {}});
}

void send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments)
{
    keep({str("address"), domain, 0, str(), address, body, headers, attachments});
}

void send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments)
{
    keep({str("user"), 0, account, str(), format("account %d", format_arg_int(account)), body, headers, attachments});
}
