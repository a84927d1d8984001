#pragma once
// E-mail notices about single calls: a caller dropped as black-listed (to
// the extension or to the domain), and a call an extension missed.
//
// Placeholder until the mailbox and notification subsystem exists
// (SEAMS.md): each notice is logged and kept for tests, nothing is sent.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// To the extension, when it has an address and "email_black_call" is on.
void send_extension_black_call_email(int account, int call, const str& caller_number);
// The domain's notice about the same kind of call.
void send_blacklist_call_email(int call, const str& caller_number, int domain);
// The missed-call notice of the extension for the call ("email_missed").
void send_missed_calls_notice(int account, int call);

// A plain-text e-mail.
void send_text_email(const str& to, const str& subject, const str& body, const str& extra);
// The receipt of a sent fax to its sender, with the PDF of the pages sent
// and the progress report.
void send_fax_receipt_email(int account, const str& number, int pages, const str& pdf, const str& report);

// The call's history as HTML rows for a notice e-mail in the language
// (narrow: the form for small screens). Placeholder until the mailbox and
// notification subsystem exists (SEAMS.md): the empty text.
str call_history_html(int call, const str& language, bool narrow);

// "text <to> <subject> <body>", "fax-receipt <account> <number> <pages>",
// "black <account> <call> <number>", "domain-black <domain> <call> <number>",
// "missed <account> <call>".
extern std::vector<str> call_emails_seam;
