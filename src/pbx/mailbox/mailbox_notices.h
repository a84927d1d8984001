#pragma once
// What a new or refused voicemail sets off beyond the mailbox: the e-mail
// and transcript of a message, the call-backs to cell phones and
// supervisors, the mail that a mailbox is full.
//
// Placeholders until voicemail delivery and the call-backs exist
// (SEAMS.md): each only keeps what it was asked (mailbox_notices_seam);
// nothing is mailed, transcribed or called.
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
// option (asked for by the user's application).
void send_voicemail_email(int message);

struct mailbox_notices_record {
    std::vector<int> messages;        // send_voicemail_message
    std::vector<int> callbacks;       // schedule_voicemail_callbacks
    std::vector<str> full_mailboxes;  // "<account> <count>"
    std::vector<int> emails;          // send_voicemail_email
};
extern mailbox_notices_record mailbox_notices_seam;
