#pragma once
// Mails a user asks for: the welcome mail of an account with its numbers,
// links, optional password and QR code, and the one-time code of a
// two-step login. Control half, ctrl_run_mutex held.
#include "core/str.h"

// Nothing when the account has no "email_address".
void send_welcome_email(int account);
// method "sms" or "email"; true when an SMS was sent or the mail handed on.
bool send_two_step_code(int account, const str& code, const str& method);
// Whether an alias is a DID: it begins with "+" or has six characters or
// more.
bool is_did_alias(const str& alias);
