// Placeholders; see mailbox_notices.h and SEAMS.md.
#include "pbx/mailbox/mailbox_notices.h"

#include "core/format.h"

mailbox_notices_record mailbox_notices_seam;

void send_voicemail_message(int message)
{
    mailbox_notices_seam.messages.push_back(message);
}

void schedule_voicemail_callbacks(int account)
{
    mailbox_notices_seam.callbacks.push_back(account);
}

void send_mailbox_full_email(int account, int count)
{
    mailbox_notices_seam.full_mailboxes.push_back(format("%d %d", format_arg_int(account), format_arg_int(count)));
}

void send_voicemail_email(int message)
{
    mailbox_notices_seam.emails.push_back(message);
}
