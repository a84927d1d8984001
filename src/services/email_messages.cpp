// Placeholders; see email_messages.h and SEAMS.md.
#include "services/email_messages.h"

#include "core/format.h"

int64_t email_messages_sent_seam = 0;

void add_email_source_params(std::map<str, str>&, int) {}

str expand_email_template(const str&, int, const std::map<str, str>&, const str&, std::map<str, str>&)
{
    return str();
}

void send_email(int, const str&, const str&, const str&, const std::map<str, str>&)
{
    email_messages_sent_seam++;
}

std::vector<str> email_to_user_seam;

bool send_email_to_user(int account, const str& body, const std::map<str, str>& headers)
{
    (void)body;
    const auto subject = headers.find(str("Subject"));
    email_to_user_seam.push_back(
        format("%d %s", format_arg_int(account), format_arg_str(subject == headers.end() ? str() : subject->second)));
    return false;
}
