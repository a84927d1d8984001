// The header list and address helpers are real; the parameters, the
// expansion and the queue are placeholders (see email_messages.h and
// SEAMS.md).
#include "services/email_messages.h"

#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "services/email_address.h"

std::vector<email_seam_entry> email_queue_seam;
std::vector<expanded_template> email_template_seam;
int64_t email_messages_sent_seam = 0;

str email_header_value(const email_header_list& headers, const str& name)
{
    for (const auto& header : headers)
        if (header.name.equals_nocase(name))
            return header.value;
    return str();
}

str get_html_title(const str& html)
{
    const str lower = html.to_lower();
    const int open = lower.find(str("<title"));
    if (open < 0)
        return str();
    const int end_of_tag = lower.substr_from(open).find_char('>');
    if (end_of_tag < 0)
        return str();
    const int start = open + end_of_tag + 1;
    const int close = lower.substr_from(start).find(str("</title>"));
    if (close < 0)
        return str();
    return html.substr(start, close).trim(str(" \t\r\n"));
}

void add_email_source_params(std::map<str, str>&, int) {}

str expand_email_template(const str& text, int, const std::map<str, str>& parameters, const str& name,
                          email_header_list&)
{
    // Bounded: a long-running program keeps only the latest expansions.
    if (email_template_seam.size() >= 64)
        email_template_seam.erase(email_template_seam.begin());
    keep_recent(email_template_seam);
    keep_recent(email_template_seam);
    email_template_seam.push_back({name, parameters});
    return text;
}

str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          std::map<str, str>& headers)
{
    email_header_list list;
    const str body = expand_email_template(text, domain, parameters, name, list);
    for (const auto& header : list)
        headers[header.name] = header.value;
    return body;
}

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
