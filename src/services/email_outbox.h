#pragma once
// What the call-record and conference mails need beside messaging's own
// mail functions (services/email_messages.h): an address test and a text
// mail with one attachment to a list of addresses.
//
// send_text_email_attachment is a placeholder until messaging exists
// (SEAMS.md): nothing is sent; the message is kept whole in the mail
// queue's placeholder (email_queue_seam, kind "text") and its recipients
// and subject logged (EMAIL, level 8). Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "services/email_messages.h"

// Holds "@" after its first character.
bool is_email_address(const str& text);

// A text mail with one attachment to each address of the ";"-separated
// list, from the system's sender.
void send_text_email_attachment(const str& addresses, const str& subject, const str& body, const str& content_type,
                                const str& data, const str& data_type, const str& file_name,
                                const email_header_list& headers);
