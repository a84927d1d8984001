// The pending counts of the voicemail callbacks (voicemail_callbacks.h).
#include "pbx/mailbox/mailbox_notices.h"

#include "pbx/mailbox/voicemail_callbacks.h"

int pending_mailbox_callbacks()
{
    return int(cell_phone_callbacks.size());
}

int pending_supervisor_callbacks()
{
    return int(supervisor_callbacks.size());
}
