#pragma once
// The performance report of "emails.js", sent to the recipients of the
// setting `email_list_performance`.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// calls are counted.
void js_send_performance_email();

extern int performance_emails_requested;
