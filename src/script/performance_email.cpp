// The performance mail of "emails.js"; see performance_email.h.
#include "script/performance_email.h"

#include "script/script_calls.h"

void js_send_performance_email()
{
    run_script_entry(entry_performance_email, {});
}
