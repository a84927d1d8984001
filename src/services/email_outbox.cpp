// See email_outbox.h and SEAMS.md.
#include "services/email_outbox.h"

#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"

bool is_email_address(const str& text)
{
    return text.find_char('@') > 0;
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
    keep_recent(email_queue_seam);
    email_queue_seam.push_back(m);
}
