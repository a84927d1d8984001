#pragma once
// The performance report of "emails.js" (system.emails.performance()),
// sent to the recipients of the setting `email_list_performance`; a throw
// is reported under "Send performance email". Control half, ctrl_run_mutex
// held.
void js_send_performance_email();
