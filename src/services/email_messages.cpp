// Placeholders; see email_messages.h and SEAMS.md.
#include "services/email_messages.h"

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
