#pragma once
// The mails and text messages that the web logins and the call queue
// reports send to accounts, and the accounts' e-mail addresses.
//
// The look-ups go to the e-mail index (pbx/email_index.h); the password
// reset mail is built in pbx/notify/account_notices.cpp and the two-step
// code in pbx/notify/welcome_notices.h. The queue report is a placeholder
// until the reports exist (SEAMS.md): nothing is sent; the requests are
// kept in account_mail_seam.
#include <utility>
#include <vector>

#include "core/str.h"

// The account whose "email_address" is the address; 0 for none.
int find_account_by_email(const str& address);
// Whether any account has an e-mail address.
bool has_email_accounts();
// Mails the ACD's statistics report of the past days, grouped by the unit
// ("day", "week", "month", "quarter"), in the format, to the ";"-separated
// recipients.
void send_acd_report_email(int acd, const str& recipients, int days, const str& unit, const str& format);
// Mails the temporary password (with an SMS copy); false when the account
// has no e-mail address.
bool send_password_reset_email(int account, const str& password);

struct account_mail_record {
    std::vector<str> acd_reports;     // "<acd> <recipients> <days> <unit> <format>"
};
extern account_mail_record account_mail_seam;
