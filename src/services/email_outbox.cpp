// Placeholder senders; see email_outbox.h and SEAMS.md.
#include "services/email_outbox.h"

#include "core/format.h"
#include "core/log.h"

std::vector<queued_email> email_queue_seam;

void set_email_header(const str& name, const str& value, email_header_list& headers, bool replace)
{
    const str lower = name.to_lower();
    for (email_header& header : headers)
        if (header.name.to_lower() == lower) {
            if (replace)
                header.value = value;
            return;
        }
    headers.push_back(email_header{name, value});
}

str email_header_value(const email_header_list& headers, const str& name)
{
    const str lower = name.to_lower();
    for (const email_header& header : headers)
        if (header.name.to_lower() == lower)
            return header.value;
    return str();
}

bool is_email_address(const str& text)
{
    return text.find_char('@') > 0;
}

str get_html_title(const str& html)
{
    const str lower = html.to_lower();
    const int open = lower.find(str("<title"));
    if (open < 0)
        return str();
    const int tag_length = lower.substr_from(open).find_char('>');
    if (tag_length < 0)
        return str();
    const int end_of_tag = open + tag_length;
    const int close_offset = lower.substr_from(end_of_tag).find(str("</title"));
    if (close_offset < 0)
        return str();
    const int close = end_of_tag + close_offset;
    return html.substr(end_of_tag + 1, close - end_of_tag - 1).trim(str(" \t\r\n"));
}

void send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments)
{
    PBX_LOG(fac_email, 8, "Email to user %d: %s (not sent)", format_arg_int(account),
            format_arg_str(email_header_value(headers, str("Subject"))));
    queued_email m;
    m.kind = str("user");
    m.account = account;
    m.body = body;
    m.headers = headers;
    m.attachments = attachments;
    email_queue_seam.push_back(m);
}

void send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments)
{
    PBX_LOG(fac_email, 8, "Email to %s: %s (not sent)", format_arg_str(address),
            format_arg_str(email_header_value(headers, str("Subject"))));
    queued_email m;
    m.kind = str("address");
    m.domain = domain;
    m.to = address;
    m.body = body;
    m.headers = headers;
    m.attachments = attachments;
    email_queue_seam.push_back(m);
}

void send_text_email_attachment(const str& addresses, const str& subject, const str& body, const str& content_type,
                                const str& data, const str& data_type, const str& file_name,
                                const email_header_list& headers)
{
    PBX_LOG(fac_email, 8, "Email to %s: %s (not sent)", format_arg_str(addresses), format_arg_str(subject));
    queued_email m;
    m.kind = str("text");
    m.to = addresses;
    m.body = body;
    m.headers = headers;
    set_email_header(str("Subject"), subject, m.headers, true);
    set_email_header(str("Content-Type"), content_type, m.headers, true);
    m.attachments.push_back(email_attachment{data, file_name, data_type});
    email_queue_seam.push_back(m);
}
