#include "pbx/mailbox_call.h"

int64_t mailbox_prompt_restarts_seam = 0;

void mailbox_restart_prompt(int call)
{
    (void)call;
    mailbox_prompt_restarts_seam++;
}
