#pragma once
// The e-mail of a received fax to the owner of the mailbox (the receipt of
// a sent fax is declared in pbx/call/call_emails.h). Control half,
// ctrl_run_mutex held.

// Mails the fax message (a "messages" row) with its PDF to each address of
// its owner, then deletes it or marks it read as "vmail_option" says; a fax
// that reached no address stays as it is.
void send_fax_email(int pages, int message);
