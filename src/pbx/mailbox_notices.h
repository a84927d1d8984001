#pragma once
// What the call handler asks of the mailboxes and their notices: the
// e-mail about a black-listed caller and where a caller who escapes from a
// mailbox goes. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Tells the extension by e-mail that a call was dropped as black-listed
// (when it has an address and wants the notice).
void send_extension_black_call_email(int account, int call, const str& number);
// The account's "mailbox_escape", else its domain's; may be empty.
str get_mailbox_escape_target(int account);

// What the e-mail placeholder was asked, "<account> <call> <number>".
extern std::vector<str> black_call_emails_seam;
