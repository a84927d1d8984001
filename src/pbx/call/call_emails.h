#pragma once
// Notices about single calls and messages to the people they concern: a
// caller dropped as black-listed (to the extension or to the domain), the
// calls an account missed, an SMS that arrived, the receipt of a sent fax.
// Built in pbx/notify/ (account_notices.cpp, fax_emails.cpp) from the
// templates of the web files. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/mail/event_email.h"

// To the extension when it has an address and "email_black_call" is
// exactly "true": SMS copy and e-mail.
void send_extension_blacklist_call_email(int account, const str& caller_number);
// The domain's notice about the same kind of call, to its "email_cdr"
// unless "email_dom_black_call" is "false". call is not used.
void send_blacklist_call_email(int call, const str& caller_number, int domain);
// The missed-call notice of the account for the call (cobjs row), and the
// count frame to its open browser connections.
void send_missed_calls_notice(int account, int call);
// An SMS arrived for the receiving account: the recipient (an extension,
// or each manager of an agent group) hears of it.
void send_sms_notification_email(int recipient, int receiving_account, const str& from, const str& to,
                                 const str& message);

// The receipt of a sent fax to its sender, with the PDF of the pages sent
// and the transmission report.
void send_fax_receipt_email(int account, const str& number, int pages, const str& pdf, const str& report);
