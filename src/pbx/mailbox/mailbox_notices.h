#pragma once
// What a new or refused voicemail sets off beyond the mailbox: the e-mail
// and transcript of a message, the call-backs to cell phones and
// supervisors, the mail that a mailbox is full.
//
// send_voicemail_message and send_voicemail_email are built in
// pbx/notify/voicemail_delivery.cpp, send_mailbox_full_email in
// pbx/notify/account_notices.cpp, the call-backs in
// pbx/mailbox/voicemail_callbacks.cpp.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Transcription and e-mail of the new voicemail (messages row).
void send_voicemail_message(int message);
// Calls the account's cell phones or supervisors about its new voicemail.
void schedule_voicemail_callbacks(int account);
// Tells the owner that the mailbox holds count messages and is full.
void send_mailbox_full_email(int account, int count);
// Mails the message to its owner and applies the owner's after-mail
// option (also asked for by the user's application).
void send_voicemail_email(int message);

// Call-back chains waiting (memory report).
int pending_mailbox_callbacks();
int pending_supervisor_callbacks();
