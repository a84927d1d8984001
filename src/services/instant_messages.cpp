// Placeholder; see instant_messages.h and SEAMS.md.
#include "services/instant_messages.h"

instant_message_seam_state instant_message_seam;

int send_instant_message(int from_account, int to_account, int, const str& body, const str& content_type,
                         const str& subject)
{
    instant_message_seam.sent++;
    instant_message_seam.from_account = from_account;
    instant_message_seam.to_account = to_account;
    instant_message_seam.body = body;
    instant_message_seam.content_type = content_type;
    instant_message_seam.subject = subject;
    return 0;
}

void instant_message_answered(const str& call_id)
{
    instant_message_seam.answered++;
    instant_message_seam.answered_call_id = call_id;
}
