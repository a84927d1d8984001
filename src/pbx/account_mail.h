#pragma once
// The mails and text messages that the web logins and the call queue
// reports send to accounts, and the accounts' e-mail addresses.
//
// Placeholders until the mailboxes and notifications exist (SEAMS.md):
// nothing is sent (each sender reports failure) and no account is found
// by its e-mail address; the requests are kept in account_mail_seam.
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
// Sends the second-factor code by "email" or "sms"; false when it could
// not be sent.
bool send_second_factor_message(int account, const str& method, const str& code);
// Mails the temporary password; false when it could not be sent.
bool send_password_reset_email(int account, const str& password);
// Mails the account's welcome message (nothing without an address); the
// links point at base_url, the web interface the request came through.
void send_welcome_email(int account, const str& base_url);

struct account_mail_record {
    std::vector<str> acd_reports;     // "<acd> <recipients> <days> <unit> <format>"
    std::vector<str> codes;           // "<account> <method> <code>"
    std::vector<str> resets;          // "<account> <password>"
    std::vector<str> welcomes;        // "<account> <base url>"
    bool deliver = false;             // tests: the senders report success
    std::vector<std::pair<str, int>> emails;  // tests: addresses that find an account
};
extern account_mail_record account_mail_seam;
