// Placeholders; see mailbox_notices.h and SEAMS.md.
#include "pbx/mailbox/mailbox_notices.h"

#include "core/format.h"

mailbox_notices_record mailbox_notices_seam;

void schedule_voicemail_callbacks(int account)
{
    mailbox_notices_seam.callbacks.push_back(account);
}

int pending_mailbox_callbacks()
{
    return 0;
}

int pending_supervisor_callbacks()
{
    return 0;
}
