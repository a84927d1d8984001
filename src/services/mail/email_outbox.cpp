// See email_outbox.h.
#include "services/mail/email_outbox.h"

bool is_email_address(const str& text)
{
    return text.find_char('@') > 0;
}
