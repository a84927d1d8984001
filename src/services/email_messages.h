#pragma once
// Mails of the system: the header list and attachments of one e-mail, the
// small text helpers around them, and the hand-over to the mail queue.
//
// Real: email_header_value (the records are in email_records.h, the
// address helpers in email_address.h, templates and titles in
// email_templates.h).
// Placeholders until messaging exists (SEAMS.md): the source parameters add
// nothing, and the senders only keep each message (email_queue_seam) and
// log its recipient and subject.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "services/email_address.h"
#include "services/email_records.h"

// The value of the first header of that name (any case); empty when none.
str email_header_value(const email_header_list& headers, const str& name);

// Adds the parameters that name the sending system and domain.
void add_email_source_params(std::map<str, str>& parameters, int domain);
// Queues one e-mail from the address from to the address to.
void send_email(int domain, const str& from, const str& to, const str& body, const email_header_list& headers,
                const std::vector<email_attachment>& attachments);
// Queues one e-mail from the domain's source address to address.
void send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers);
// Queues one e-mail from the domain's source address to address.
void send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments);
// Queues one e-mail to the account's own addresses.
void send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments);

// One message handed to the queue placeholder.
struct email_seam_entry {
    str kind;     // "email", "address" or "user"
    int domain = 0;
    int account = 0;
    str from;
    str to;
    str body;
    email_header_list headers;
    std::vector<email_attachment> attachments;
};
extern std::vector<email_seam_entry> email_queue_seam;
extern int64_t email_messages_sent_seam;
