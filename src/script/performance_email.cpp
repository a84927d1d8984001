// Placeholder; see performance_email.h and SEAMS.md.
#include "script/performance_email.h"

int performance_emails_requested = 0;

void js_send_performance_email()
{
    performance_emails_requested++;
}
