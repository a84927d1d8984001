#pragma once
// The accounts' e-mail addresses as the web logins look them up, and the
// password reset mail they send (built in pbx/notify/account_notices.cpp).
// The two-step code is pbx/notify/welcome_notices.h, the queue report
// pbx/mail/cdr_report_email.h. Control half, ctrl_run_mutex held.
#include "core/str.h"

// The account whose "email_address" is the address; 0 for none or when
// that account is disabled.
int find_account_by_email(const str& address);
// Whether any account has an e-mail address.
bool has_email_accounts();
// Mails the temporary password (with an SMS copy); false when the account
// has no e-mail address.
bool send_password_reset_email(int account, const str& password);
